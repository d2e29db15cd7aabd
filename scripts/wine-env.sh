# Sourced by the test and run scripts: a Wine prefix of the build's own, on a private X display.
# wine_up DIR [win64|win32] sets up the prefix under DIR (64-bit unless win32 is given) and starts
# Xvfb and a persistent wineserver; false when the prefix cannot be set up (as where the kernel
# cannot start Wine's 32-bit loader). wine_down ends everything wine_up started. Call wine_down
# from an EXIT trap. wine_fixed_layout COMMAND... runs a command that starts Wine programs (ctest)
# without address-space randomization.

wine_up() {
  local dir=$1
  local arch=${2:-win64}
  mkdir -p "$dir"
  export WINEPREFIX="$dir/wineprefix"
  export WINEARCH=$arch
  if [ "$arch" = win32 ]; then
    export WINELOADER=/usr/lib/wine/wine
  else
    export WINELOADER=/usr/lib/wine/wine64
  fi
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export XDG_CONFIG_HOME="$dir/xdg-config"
  export XDG_DATA_HOME="$dir/xdg-data"
  export no_proxy=127.0.0.1,localhost
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

  # A private X display: windows and the tray need one.
  local fifo="$dir/xvfb-display"
  rm -f "$fifo"
  mkdir -p "$WINEPREFIX"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 3>"$fifo" &
  WINE_XVFB_PID=$!
  local n=0
  while [ ! -s "$fifo" ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
  export DISPLAY=":$(head -n1 "$fifo" | tr -d '[:space:]')"

  WINE_UP=1
  if [ ! -f "$WINEPREFIX/.oru-ready" ]; then
    if ! (cd / && "$WINELOADER" wineboot -i >/dev/null 2>&1); then
      wineserver -k 2>/dev/null || true
      return 1
    fi
    wineserver -w
    (cd / && "$WINELOADER" 'C:\windows\system32\reg.exe' add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1)
    (cd / && "$WINELOADER" 'C:\windows\system32\reg.exe' add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1)
    local marlett
    marlett=$(find /usr/share/wine /usr/share/fonts -name 'marlett.ttf' 2>/dev/null | head -n1)
    [ -n "$marlett" ] && cp "$marlett" "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    wineserver -w
    touch "$WINEPREFIX/.oru-ready"
  fi

  # A persistent wineserver with one resident program, so that Wine's own service processes
  # do not inherit (and hold open) the test runner's output pipe.
  wineserver -k 2>/dev/null || true
  wineserver -p
  (cd / && setsid setarch "$(uname -m)" -R "$WINELOADER" notepad.exe </dev/null >/dev/null 2>&1 &)
  # The desktop process (which also hosts the tray) is started by the first window program; wait
  # until the resident one has started it, or a test program would and hand it the runner's output.
  local waited=0
  while ! wine_desktop_running && [ $waited -lt 100 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  WINE_UP=1
}

# With the address space laid out at random, about one Wine program start in 5,000 fails under
# load: CreateProcess gives ERROR_INTERNAL_ERROR, the new process gone before any code of its own
# ran (cmd reports it as a program it cannot find, status 9009). Without randomization none did.
# The setting passes to every process started from the command; wine_up's resident program, which
# starts the desktop and Wine's services, has it too.
wine_fixed_layout() {
  setarch "$(uname -m)" -R "$@"
}

# True when this prefix's desktop process runs (other prefixes may have their own).
wine_desktop_running() {
  local pid
  for pid in $(pgrep -f 'explorer.exe /desktop'); do
    grep -qz "^WINEPREFIX=$WINEPREFIX\$" "/proc/$pid/environ" 2>/dev/null && return 0
  done
  return 1
}

wine_down() {
  if [ "${WINE_UP:-0}" = 1 ]; then
    wineserver -k 2>/dev/null || true
    WINE_UP=0
  fi
  if [ -n "${WINE_XVFB_PID:-}" ]; then
    kill "$WINE_XVFB_PID" 2>/dev/null || true
    wait "$WINE_XVFB_PID" 2>/dev/null || true
    WINE_XVFB_PID=
  fi
}
