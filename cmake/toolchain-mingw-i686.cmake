# Cross-build for 32-bit Windows with mingw-w64; programs run under wine.
# The compilers are named with their thread model: the posix-thread ones give the C++
# runtime std::thread and std::mutex, which the win32-thread ones lack. The plain names
# (i686-w64-mingw32-g++) follow the machine's alternatives and may point at either.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
find_program(ORV_MINGW_GCC i686-w64-mingw32-gcc-posix)
find_program(ORV_MINGW_GXX i686-w64-mingw32-g++-posix)
find_program(ORV_MINGW_WINDRES i686-w64-mingw32-windres)
if(NOT ORV_MINGW_GCC OR NOT ORV_MINGW_GXX OR NOT ORV_MINGW_WINDRES)
  message(FATAL_ERROR
    "The win32 build needs the posix-thread mingw-w64 compilers i686-w64-mingw32-gcc-posix and "
    "i686-w64-mingw32-g++-posix and i686-w64-mingw32-windres; on Debian: apt-get install "
    "g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 (or run scripts/setup-debian).")
endif()
set(CMAKE_C_COMPILER ${ORV_MINGW_GCC})
set(CMAKE_CXX_COMPILER ${ORV_MINGW_GXX})
set(CMAKE_RC_COMPILER ${ORV_MINGW_WINDRES})
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# SSE2 for the sample conversion; x87 arithmetic is half as fast.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Every program and the DLL carry their C++ and GCC runtime inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
