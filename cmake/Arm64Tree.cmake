# The ARM64 tree, configured with cmake/zig-aarch64-windows.cmake by the
# preset windows-arm64 or by cmake/Arm64.cmake inside the x64 tree: the camera
# library, the tool and the agent for ARM64 hosts (Windows on Arm), named as
# in the x64 tree, and the programs that test them there. It holds no package
# and no 32-bit library. x64 Wine cannot run ARM64 programs, so no test of
# this tree starts one: its tests read the built files from outside.
if(BUILD_TESTING)
    add_subdirectory(tests/support)
    add_subdirectory(tests/camera_host)
    add_subdirectory(tests/resources)
endif()
