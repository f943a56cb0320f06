# The release package zelcam-<version>-win64.zip in the build tree's top
# folder: zelcam.exe and our zelcam.dll, both stripped, and README.md. It is
# made with every build (target release_package). The archive takes nothing
# from the build machine but the files' contents (make_zip.py), so two builds
# of the same sources give the same bytes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ZELCAM_PACKAGE ${CMAKE_BINARY_DIR}/zelcam-${PROJECT_VERSION}-win64.zip)
set(package_stage ${CMAKE_BINARY_DIR}/package)
add_custom_command(OUTPUT ${ZELCAM_PACKAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_stage}
    COMMAND ${ZELCAM_STRIP} -o ${package_stage}/zelcam.exe $<TARGET_FILE:zelcam>
    COMMAND ${ZELCAM_STRIP} -o ${package_stage}/zelcam.dll $<TARGET_FILE:zelcam_camera>
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_zip.py ${ZELCAM_PACKAGE}
        ${package_stage}/zelcam.exe ${package_stage}/zelcam.dll ${PROJECT_SOURCE_DIR}/README.md
    DEPENDS zelcam zelcam_camera ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/make_zip.py
    COMMENT "Packing ${ZELCAM_PACKAGE}"
    VERBATIM)
add_custom_target(release_package ALL DEPENDS ${ZELCAM_PACKAGE})
