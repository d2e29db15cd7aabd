# Windows cross build with a mingw-w64 posix-threads toolchain; the including file sets ORU_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${ORU_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORU_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORU_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ORU_MINGW_TRIPLE}-gcc-ar-posix)
set(CMAKE_RANLIB ${ORU_MINGW_TRIPLE}-gcc-ranlib-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${ORU_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
