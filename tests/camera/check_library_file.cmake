# Checks the built zelcam.dll: it exports exactly the eight functions of
# zelcam.h by their plain names and imports only Windows' own DLLs.
#   cmake -DOBJDUMP=<objdump> -DLIBRARY=<zelcam.dll> -P check_library_file.cmake
cmake_minimum_required(VERSION 3.25)

set(expected_exports
    zel_cam_can_blur
    zel_cam_enumerate_cameras
    zel_cam_get_version
    zel_cam_register
    zel_cam_select_camera
    zel_cam_set_bg_image
    zel_cam_set_blur_level
    zel_cam_unregister
)
set(windows_dlls advapi32.dll kernel32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump -p ${LIBRARY} failed: ${status}")
endif()

# The export names follow the "[Ordinal/Name Pointer] Table" heading as
# "\t[   0] name" lines.
set(exports "")
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
if(start GREATER_EQUAL 0)
    string(SUBSTRING "${dump}" ${start} -1 table)
    string(REGEX MATCHALL "\n[ \t]*\\[ *[0-9]+\\] [^\n]+" lines "${table}")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^\n[ \t]*\\[ *[0-9]+\\] " "" name "${line}")
        list(APPEND exports "${name}")
    endforeach()
endif()
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
    message(FATAL_ERROR "exports are [${exports}], expected [${expected_exports}]")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
    message(FATAL_ERROR "no imports found in the dump of ${LIBRARY}")
endif()
foreach(line IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST windows_dlls)
        message(FATAL_ERROR "imports ${dll}, which is not one of Windows' own DLLs [${windows_dlls}]")
    endif()
endforeach()
