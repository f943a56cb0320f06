# Tests of the ARM64 files (cmake/Arm64.cmake) run under Arm Wine: Debian's
# arm64 Wine in build/arm-wine (scripts/fetch-arm-wine) through qemu-user, by
# tests/wine/arm-wine-run, in a prefix of this tree's own with drive D:
# linked to this tree. Every such test needs the fixture arm_wine, which
# registers the aarch64 binfmt handler if it is not registered (and removes
# it afterwards only then), and starts the prefix's own arm64 server before
# the first of them and stops it after the last. Where the handler cannot be
# registered (not root, no binfmt_misc) each test says why and is skipped
# (exit status 77), never passed.

set(ZELCAM_ARM_WINEPREFIX ${CMAKE_BINARY_DIR}/arm-wine-prefix)
set(ZELCAM_ARM_WINE_RUN ${PROJECT_SOURCE_DIR}/tests/wine/arm-wine-run)

add_test(NAME arm_wine_start COMMAND ${ZELCAM_ARM_WINE_RUN} ${ZELCAM_ARM_WINEPREFIX} --start ${CMAKE_BINARY_DIR})
set_tests_properties(arm_wine_start PROPERTIES FIXTURES_SETUP arm_wine TIMEOUT 300)
add_test(NAME arm_wine_stop COMMAND ${ZELCAM_ARM_WINE_RUN} ${ZELCAM_ARM_WINEPREFIX} --stop)
set_tests_properties(arm_wine_stop PROPERTIES FIXTURES_CLEANUP arm_wine)

# zelcam_add_arm_wine_test(NAME name COMMAND command [args...] [TIMEOUT seconds])
# A test that runs ARM64 programs under Arm Wine; it is skipped when it
# exits with 77.
function(zelcam_add_arm_wine_test)
    cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "COMMAND" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
    set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED arm_wine SKIP_RETURN_CODE 77
        TIMEOUT ${ARG_TIMEOUT})
endfunction()
