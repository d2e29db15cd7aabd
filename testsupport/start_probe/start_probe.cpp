// The smallest program of a Windows test build: scripts/test.sh starts it under Wine to find out
// whether this machine can run the build's programs at all. It prints its own pointer width.
#include <cstdio>

int main() {
  std::printf("%d-bit program started\n", static_cast<int>(sizeof(void*) * 8));
  return 0;
}
