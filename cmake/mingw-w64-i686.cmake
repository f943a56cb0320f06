# Cross-compiles for 32-bit Windows with Debian's mingw-w64 (posix thread
# model): the camera library for 32-bit host programs, built inside every
# Windows build (cmake/Bits32.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# ASLR and DEP. The x86-64 linker marks images so by itself (and with
# HIGH_ENTROPY_VA, which a 32-bit image cannot have); the i686 one of
# binutils 2.40 does too, older ones only when asked, so it is asked.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamicbase,--nxcompat")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--dynamicbase,--nxcompat")

# SSE2, which every processor that runs Windows 8 or later has, for the
# picture pipeline's vector code; x87 arithmetic would also round floats
# differently from the 64-bit library. Windows keeps a 32-bit thread's stack
# aligned to 4 bytes only, while GCC assumes 16 for its SSE spills: functions
# that need more realign their own frame.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
