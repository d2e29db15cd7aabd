# 32-bit Windows: the programs as shipped. Only machines whose kernel starts 32-bit programs can
# run them; the windows-tests preset names Wine's 32-bit loader as the test emulator there.
set(ORU_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# The 32-bit C runtime's malloc gives 8-byte alignment, while g++ takes operator new to give 16:
# an object with 16-byte members (SSE lanes) held on the heap would be read misaligned. Types
# aligned beyond 8 take the aligned operator new instead.
string(APPEND CMAKE_CXX_FLAGS_INIT " -faligned-new=8")
