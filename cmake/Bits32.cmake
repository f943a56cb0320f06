# zelcam32.dll, the camera library for 32-bit host programs: a DirectShow
# filter runs inside its host's process, so a 32-bit host needs a 32-bit
# library. The same sources are configured once more, in bits32/ of this
# tree, with the i686 toolchain and ZELCAM_CAMERA_ONLY, which limits that tree
# to the camera library and the programs that test it in 32-bit hosts. It is
# built with every build of this tree (its own ninja decides what is out of
# date) and the library is copied beside zelcam.dll:
#   ZELCAM_CAMERA32        bin/zelcam32.dll, unstripped (target zelcam_camera32)
#   ZELCAM_STRIP32         strips it as it is shipped: `${ZELCAM_STRIP32} -o OUT IN`
#   ZELCAM_OBJDUMP32       the i686 objdump, for the checks of the file
# The tests of the 32-bit tree are tests of this tree: CTest reads bits32/ as
# one more folder, and they run in this tree's Wine prefix and server.
include(ExternalProject)

find_program(ZELCAM_STRIP32_PROGRAM i686-w64-mingw32-strip)
find_program(ZELCAM_OBJDUMP32 i686-w64-mingw32-objdump)
if(NOT ZELCAM_STRIP32_PROGRAM OR NOT ZELCAM_OBJDUMP32)
    message(FATAL_ERROR "The 32-bit camera library needs binutils-mingw-w64-i686 (scripts/setup installs it).")
endif()
# As ZELCAM_STRIP: a build time of 0 in the header, as the linker writes it.
set(ZELCAM_STRIP32 ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${ZELCAM_STRIP32_PROGRAM})

set(bits32_tree ${CMAKE_BINARY_DIR}/bits32)
set(bits32_library ${bits32_tree}/bin/zelcam32.dll)
set(ZELCAM_CAMERA32 ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/zelcam32.dll)

set(bits32_options
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DZELCAM_CAMERA_ONLY=ON
    -DBUILD_TESTING=${BUILD_TESTING})
if(BUILD_TESTING)
    list(APPEND bits32_options -DZELCAM_WINEPREFIX=${ZELCAM_WINEPREFIX})
endif()

ExternalProject_Add(bits32
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${bits32_tree}
    PREFIX ${CMAKE_BINARY_DIR}/bits32-steps
    CMAKE_ARGS ${bits32_options}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${bits32_library}
    INSTALL_COMMAND "")

add_custom_command(OUTPUT ${ZELCAM_CAMERA32}
    COMMAND ${CMAKE_COMMAND} -E copy ${bits32_library} ${ZELCAM_CAMERA32}
    DEPENDS ${bits32_library}
    VERBATIM)
add_custom_target(zelcam_camera32 ALL DEPENDS ${ZELCAM_CAMERA32})

if(BUILD_TESTING)
    # A prefix made before Wine's 32-bit half was installed has no 32-bit
    # system files: a 32-bit program stops at once ("could not load
    # kernel32.dll", status 0xC0000135), and `wineboot -u` does not repair
    # that. Such a prefix goes, and the tests' fixture makes a new one.
    if(EXISTS ${ZELCAM_WINEPREFIX}/system.reg
            AND NOT EXISTS ${ZELCAM_WINEPREFIX}/drive_c/windows/syswow64/kernel32.dll)
        message(STATUS "Removing the Wine prefix ${ZELCAM_WINEPREFIX}: it cannot run 32-bit programs")
        file(REMOVE_RECURSE ${ZELCAM_WINEPREFIX})
    endif()

    # Before the 32-bit tree's first build CTest finds no tests there, and
    # finds them once it has been built.
    set(bits32_tests ${CMAKE_BINARY_DIR}/bits32-tests.cmake)
    file(WRITE ${bits32_tests} "subdirs(\"${bits32_tree}\")\n")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${bits32_tests})
endif()
