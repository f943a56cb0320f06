# Tests of Windows programs, run under Wine through tests/wine/wine-run in the
# build tree's own prefix. Every such test needs the fixture wine_server, which
# starts one persistent server before the first of them and stops it after the
# last, so that no Wine service holds a test's output pipe open. The 32-bit
# tree (ZELCAM_CAMERA_ONLY) is given the prefix of the build it is part of,
# whose fixture serves its tests too.

set(ZELCAM_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix that the tests run in")
set(ZELCAM_WINE_RUN ${PROJECT_SOURCE_DIR}/tests/wine/wine-run)
# x64 Wine runs x64 and i686 programs only: the ARM64 tree's programs are
# built, not run, by this tree's tests (cmake/Arm64Tree.cmake).
if(NOT ZELCAM_ARM64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELCAM_WINE_RUN} ${ZELCAM_WINEPREFIX})
endif()

if(NOT ZELCAM_CAMERA_ONLY AND NOT ZELCAM_ARM64)
    add_test(NAME wine_server_start COMMAND ${ZELCAM_WINE_RUN} ${ZELCAM_WINEPREFIX} --start)
    set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server TIMEOUT 300)
    add_test(NAME wine_server_stop COMMAND ${ZELCAM_WINE_RUN} ${ZELCAM_WINEPREFIX} --stop)
    set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)
endif()

# GoogleTest built from Debian's sources with the cross compiler.
if(NOT TARGET gtest_main)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(t gtest gtest_main)
        target_compile_options(${t} PRIVATE -w)
    endforeach()
endif()

# zelcam_add_wine_test(NAME name COMMAND target-or-exe [args...] [WORKING_DIRECTORY dir])
# A test that runs a Windows program under Wine.
function(zelcam_add_wine_test)
    cmake_parse_arguments(ARG "" "NAME;WORKING_DIRECTORY" "COMMAND" ${ARGN})
    if(NOT ARG_WORKING_DIRECTORY)
        set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
    set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED wine_server TIMEOUT 600)
endfunction()

set(ZELCAM_RUN_GTEST ${PROJECT_SOURCE_DIR}/tests/wine/run-gtest)

# zelcam_add_windows_gtest(target SOURCES ... [LIBRARIES ...])
# A GoogleTest program for Windows, run under Wine as one test named target
# and judged by run-gtest: exit status 0, at least one test passed, none
# failed.
function(zelcam_add_windows_gtest target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE gtest_main ${ARG_LIBRARIES})
    zelcam_add_wine_test(NAME ${target} COMMAND ${ZELCAM_RUN_GTEST} ${ZELCAM_WINEPREFIX} $<TARGET_FILE:${target}>)
endfunction()

# zelcam_add_shell_test(NAME name COMMAND script [args...])
# A test driven by a script on the build machine that itself runs Windows
# programs; it receives the wine-run command in ZELCAM_WINE_RUN.
function(zelcam_add_shell_test)
    cmake_parse_arguments(ARG "" "NAME" "COMMAND" ${ARGN})
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
    set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED wine_server TIMEOUT 600
        ENVIRONMENT "ZELCAM_WINE_RUN=${ZELCAM_WINE_RUN} ${ZELCAM_WINEPREFIX}")
endfunction()
