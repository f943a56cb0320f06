# Native GoogleTest programs for the portable core. The preset
# native-sanitized builds the same tree under AddressSanitizer and
# UndefinedBehaviorSanitizer.
find_package(GTest REQUIRED)

# zelcam_add_native_gtest(name SOURCES ... [LIBRARIES ...])
function(zelcam_add_native_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARG_LIBRARIES})
    add_test(NAME ${name} COMMAND ${name})
endfunction()
