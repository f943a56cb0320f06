# The ARM64 files inside every Windows build: programs on Windows on Arm run
# as ARM64 processes, which cannot load an x64 DLL, so they need the camera
# library built for ARM64, and the tool and the agent are built for them too.
# The same sources are configured once more, in arm64/ of this tree, with
# cmake/zig-aarch64-windows.cmake (cmake/Arm64Tree.cmake says what that tree
# holds). It is built with every build of this tree (its own ninja decides
# what is out of date) and its files are copied into bin/arm64/, named as
# here:
#   ZELCAM_ARM64_CAMERA    bin/arm64/zelcam.dll, unstripped (target zelcam_arm64)
#   ZELCAM_ARM64_TOOL      bin/arm64/zelcam.exe
#   ZELCAM_ARM64_AGENT     bin/arm64/zelcam-agent.exe
#   ZELCAM_ARM64_TREE      the ARM64 tree itself (its test programs are in its bin/)
#   ZELCAM_ARM64_STRIP     strips a file as it is shipped: `${ZELCAM_ARM64_STRIP} -o OUT IN`
# The tests of the ARM64 tree are tests of this tree: CTest reads arm64/ as
# one more folder. None of them runs an ARM64 program under this tree's x64
# Wine.
include(ExternalProject)

find_program(ZELCAM_ARM64_STRIP_PROGRAM NAMES llvm-strip llvm-strip-14)
if(NOT ZELCAM_ARM64_STRIP_PROGRAM)
    message(FATAL_ERROR "The ARM64 files need LLVM's strip (Debian's llvm, which scripts/setup installs).")
endif()
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/build/zig/zig)
    message(FATAL_ERROR "The ARM64 files need the Zig compiler in build/zig/ (scripts/setup fetches it).")
endif()
# lld writes a hash of the contents where the time would be, and LLVM's strip
# keeps it; the variable is set as for the other strips all the same.
set(ZELCAM_ARM64_STRIP ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${ZELCAM_ARM64_STRIP_PROGRAM})

set(ZELCAM_ARM64_TREE ${CMAKE_BINARY_DIR}/arm64)
set(arm64_built
    ${ZELCAM_ARM64_TREE}/bin/zelcam.dll
    ${ZELCAM_ARM64_TREE}/bin/zelcam.exe
    ${ZELCAM_ARM64_TREE}/bin/zelcam-agent.exe)
set(arm64_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/arm64)
set(ZELCAM_ARM64_CAMERA ${arm64_bin}/zelcam.dll)
set(ZELCAM_ARM64_TOOL ${arm64_bin}/zelcam.exe)
set(ZELCAM_ARM64_AGENT ${arm64_bin}/zelcam-agent.exe)

ExternalProject_Add(arm64
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${ZELCAM_ARM64_TREE}
    PREFIX ${CMAKE_BINARY_DIR}/arm64-steps
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/zig-aarch64-windows.cmake
        -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
        -DBUILD_TESTING=${BUILD_TESTING}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${arm64_built}
    INSTALL_COMMAND "")

add_custom_command(OUTPUT ${ZELCAM_ARM64_CAMERA} ${ZELCAM_ARM64_TOOL} ${ZELCAM_ARM64_AGENT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${arm64_bin}
    COMMAND ${CMAKE_COMMAND} -E copy ${arm64_built} ${arm64_bin}
    DEPENDS ${arm64_built}
    VERBATIM)
add_custom_target(zelcam_arm64 ALL DEPENDS ${ZELCAM_ARM64_CAMERA} ${ZELCAM_ARM64_TOOL} ${ZELCAM_ARM64_AGENT})

if(BUILD_TESTING)
    # Before the ARM64 tree's first build CTest finds no tests there, and
    # finds them once it has been built.
    set(arm64_tests ${CMAKE_BINARY_DIR}/arm64-tests.cmake)
    file(WRITE ${arm64_tests} "subdirs(\"${ZELCAM_ARM64_TREE}\")\n")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${arm64_tests})
endif()
