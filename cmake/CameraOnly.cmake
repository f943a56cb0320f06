# The camera-only tree, configured by cmake/Bits32.cmake with the i686
# toolchain: the camera library as zelcam32.dll, for 32-bit host programs,
# and the programs that test it there.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    message(FATAL_ERROR "The camera-only tree builds zelcam32.dll and needs the i686 toolchain "
        "(cmake/mingw-w64-i686.cmake).")
endif()

set_target_properties(zelcam_camera PROPERTIES OUTPUT_NAME zelcam32)
# A 32-bit host finds the library's functions by their plain names, COM's
# DllGetClassObject and DllCanUnloadNow as well. The i686 compiler decorates
# the name of every __stdcall function it exports (DllGetClassObject@12);
# --kill-at exports it undecorated. The eight cdecl functions of zelcam.h
# carry no decoration either way.
target_link_options(zelcam_camera PRIVATE -Wl,--kill-at)

if(BUILD_TESTING)
    # The 32-bit host program and what its tests share with the 64-bit ones.
    add_subdirectory(tests/support)
    add_subdirectory(tests/camera_host)
    add_subdirectory(tests/ffmpeg_host)
    add_subdirectory(tests/bits32)
    add_subdirectory(tests/person)
endif()
