# 32-bit Windows: the programs as shipped. They cannot be started on this machine
# (see docs/architecture.md), so there is no test emulator.
set(ORU_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
