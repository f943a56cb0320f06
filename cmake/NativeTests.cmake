# Native GoogleTest programs for the portable core. The preset
# native-sanitized builds the same tree under AddressSanitizer and
# UndefinedBehaviorSanitizer; native-arm64 cross-builds it for 64-bit Arm
# Linux, run under qemu-user.
if(CMAKE_CROSSCOMPILING)
    # Debian's libgtest-dev holds libraries for the build machine only; its
    # sources are built here for the target, without our warnings as errors
    # (a subdirectory takes this directory's options when it is added).
    get_directory_property(project_options COMPILE_OPTIONS)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${project_options}")
else()
    find_package(GTest REQUIRED)
endif()

# zelcam_add_native_gtest(name SOURCES ... [LIBRARIES ...])
function(zelcam_add_native_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARG_LIBRARIES})
    add_test(NAME ${name} COMMAND ${name})
endfunction()
