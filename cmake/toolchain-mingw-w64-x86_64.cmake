# Cross build for Windows x86-64 with Debian's MinGW-w64 compilers. The -posix
# variants are required: GCC 12's win32 thread model has no std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and headers come only from the MinGW root and the OpenSSL built for
# it, never from the build machine's own /usr/include or /usr/lib.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QORIN_WINDOWS_OPENSSL)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QORIN_WINDOWS_OPENSSL})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
