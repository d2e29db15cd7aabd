#!/usr/bin/env bash
# Installs every package the builds and tests need. Safe to run again: it installs only what is missing.
# The 32-bit Wine loader (wine32:i386) is installed on every machine, also on one whose kernel
# cannot start 32-bit programs: scripts/test.sh finds out at test time whether it can run them.
# With --fuzz it also installs clang and its libFuzzer runtime, for the `fuzz` preset
# (scripts/fuzz.sh), which scripts/test.sh builds.
set -euo pipefail

packages=(
  cmake g++ make python3
  googletest libbenchmark-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine wine64 wine32:i386 fonts-wine
  xvfb x11-utils imagemagick
  espeak-ng sox
)
[ "${1:-}" = "--fuzz" ] && packages+=(clang libclang-rt-14-dev)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# wine32 is an i386 package: the architecture must be known before the package lists are read.
update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  update=1
fi
if [ $update -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
