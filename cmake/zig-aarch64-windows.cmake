# Cross-compiles for ARM64 Windows with Zig's clang 19, lld 19, libc++ 19 and
# mingw-w64 12 (UCRT): Debian has no mingw-w64 runtime for aarch64, and the
# Zig package that scripts/fetch-zig unpacks into build/zig/ carries one. The
# compilers, archiver and resource compiler are the scripts beside this file
# (zig-tool, zig-link.py); libc++, libc++abi and libunwind link statically,
# so a built file imports only Windows' own DLLs and the UCRT's
# api-ms-win-crt-* (cmake/Arm64.cmake builds this tree inside the x64 one).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/../build/zig/zig)
    message(FATAL_ERROR "The ARM64 tree needs the Zig compiler in build/zig/ (scripts/fetch-zig fetches it).")
endif()

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-c++)
set(CMAKE_RC_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-rc)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig-ar CACHE FILEPATH "The archiver")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig-ranlib CACHE FILEPATH "The archive indexer")
# Zig ships no strip for PE files; LLVM's (Debian's llvm) strips ARM64 ones
# and keeps the header's time stamp, which lld writes from the contents.
find_program(CMAKE_STRIP NAMES llvm-strip llvm-strip-14 REQUIRED)

# Nothing of the build machine's: the headers and libraries are Zig's own.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_LIST_DIR}/../build/zig/lib/libc)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Wine's ARM64 ucrtbase reads a printf-style call's argument list the Linux
# way and crashes on the Windows one: mingw-w64's own printf family formats
# instead (on Windows both work). dshow.h includes strsafe.h, which would
# mark the C library's string calls deprecated; the sources that include it
# define STRSAFE_NO_DEPRECATE themselves, empty, as this does.
set(zelcam_arm64_flags "-D__USE_MINGW_ANSI_STDIO=1 -DSTRSAFE_NO_DEPRECATE=")
# What clang says of mingw-w64's headers and GCC does not:
# - the interfaces written out by hand there (IKsControl) declare their
#   methods __declspec(nothrow), which clang takes as an exception
#   specification that an override must repeat; without it the methods may
#   throw, as for the interfaces generated from IDL (our COM methods catch
#   every exception themselves, whatever the declaration);
# - combaseapi.h declares DllGetClassObject and DllCanUnloadNow without
#   dllexport, and the camera's definitions add it, which is how a COM server
#   exports them; clang warns and exports them all the same.
string(APPEND zelcam_arm64_flags " -DCOM_STDMETHOD_CAN_THROW")
set(CMAKE_C_FLAGS_INIT "${zelcam_arm64_flags}")
set(CMAKE_CXX_FLAGS_INIT "${zelcam_arm64_flags} -Wno-dll-attribute-on-redeclaration")
