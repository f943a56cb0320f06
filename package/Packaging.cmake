# The release package zelcam-<version>-win64.zip in the build tree's top
# folder: zelcam.exe, our zelcam.dll and zelcam32.dll (the camera library for
# 32-bit hosts, cmake/Bits32.cmake), all stripped, README.md, and for the
# segmentation model the libraries embed NOTICE.txt and the text of its
# licence, LICENSE-Apache-2.0.txt; beside it SHA256SUMS, which names it. It is made with every build (target
# release_package). The archive takes nothing from the build machine but the
# files' contents (make_zip.py), so two builds of the same sources give the
# same bytes.
#
# Signing: given ZELCAM_SIGN_PKCS12 and ZELCAM_SIGN_PASSWORD_FILE, the three
# stripped binaries are signed (sign.py, osslsigncode) before they are packed.
# The signing time is pinned to SOURCE_DATE_EPOCH, when it is set for the
# configuration, or else to the time of the commit checked out, so two signed
# builds of one commit with one key give the same bytes too; a timestamp
# (ZELCAM_SIGN_TIMESTAMP_URL) ends that. Without a key nothing is signed.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ZELCAM_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file with the key and certificate that sign zelcam.exe, zelcam.dll and zelcam32.dll; empty: no signing")
set(ZELCAM_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File that holds only the password of ZELCAM_SIGN_PKCS12, optionally followed by one line end")
set(ZELCAM_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamp server for the signatures; empty: no timestamp")

# The model's licence text, kept beside the model by scripts/fetch-model.
set(ZELCAM_MODEL_LICENSE ${PROJECT_SOURCE_DIR}/build/model/LICENSE
    CACHE FILEPATH "The Apache-2.0 text of the segmentation model (scripts/fetch-model keeps it)")
if(NOT EXISTS ${ZELCAM_MODEL_LICENSE})
    message(FATAL_ERROR "The segmentation model's licence ${ZELCAM_MODEL_LICENSE} is missing: run scripts/setup")
endif()

set(ZELCAM_PACKAGE ${CMAKE_BINARY_DIR}/zelcam-${PROJECT_VERSION}-win64.zip)
set(package_sums ${CMAKE_BINARY_DIR}/SHA256SUMS)
set(package_stage ${CMAKE_BINARY_DIR}/package)

# Stops the configuration with the message made of the arguments; the
# package of an earlier one, perhaps signed, goes first, so that it cannot
# pass for this configuration's.
function(zelcam_signing_error)
    file(REMOVE ${ZELCAM_PACKAGE} ${package_sums})
    message(FATAL_ERROR ${ARGN})
endfunction()

set(package_signing "")
set(package_signing_inputs "")
set(package_comment "Packing ${ZELCAM_PACKAGE}")
if(ZELCAM_SIGN_PKCS12 OR ZELCAM_SIGN_PASSWORD_FILE)
    if(NOT ZELCAM_SIGN_PKCS12 OR NOT ZELCAM_SIGN_PASSWORD_FILE)
        zelcam_signing_error("Signing needs both ZELCAM_SIGN_PKCS12 and ZELCAM_SIGN_PASSWORD_FILE.")
    endif()
    find_program(ZELCAM_OSSLSIGNCODE osslsigncode)
    if(NOT ZELCAM_OSSLSIGNCODE)
        zelcam_signing_error("Signing needs osslsigncode (scripts/setup installs it).")
    endif()

    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(sign_time "$ENV{SOURCE_DATE_EPOCH}")
    else()
        find_package(Git QUIET)
        if(Git_FOUND)
            execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE sign_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            # HEAD's log changes with every commit and checkout, and with it
            # the time: configure again then.
            execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            if(head_log AND EXISTS "${head_log}")
                set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
            endif()
        endif()
    endif()
    if(NOT sign_time MATCHES "^[0-9]+$")
        zelcam_signing_error("Signing needs a pinned time: SOURCE_DATE_EPOCH in seconds since 1970, "
            "or the sources in a git checkout, whose commit's time is taken.")
    endif()

    set(timestamp "")
    if(ZELCAM_SIGN_TIMESTAMP_URL)
        set(timestamp --timestamp-url ${ZELCAM_SIGN_TIMESTAMP_URL})
    endif()
    set(package_signing
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/sign.py
            --osslsigncode ${ZELCAM_OSSLSIGNCODE}
            --pkcs12 ${ZELCAM_SIGN_PKCS12} --password-file ${ZELCAM_SIGN_PASSWORD_FILE}
            --time ${sign_time} ${timestamp}
            --depfile ${package_stage}/signing.d ${ZELCAM_PACKAGE}
            ${package_stage}/zelcam.exe ${package_stage}/zelcam.dll ${package_stage}/zelcam32.dll)
    set(package_signing_inputs DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sign.py DEPFILE ${package_stage}/signing.d)
    set(package_comment "Signing and packing ${ZELCAM_PACKAGE}")
endif()

add_custom_command(OUTPUT ${ZELCAM_PACKAGE} ${package_sums}
    # Nothing of an earlier build is left that a failure below could leave
    # passing for this build's package.
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZELCAM_PACKAGE} ${package_sums} ${package_stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_stage}
    COMMAND ${ZELCAM_STRIP} -o ${package_stage}/zelcam.exe $<TARGET_FILE:zelcam>
    COMMAND ${ZELCAM_STRIP} -o ${package_stage}/zelcam.dll $<TARGET_FILE:zelcam_camera>
    COMMAND ${ZELCAM_STRIP32} -o ${package_stage}/zelcam32.dll ${ZELCAM_CAMERA32}
    ${package_signing}
    COMMAND ${CMAKE_COMMAND} -E copy ${ZELCAM_MODEL_LICENSE} ${package_stage}/LICENSE-Apache-2.0.txt
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_zip.py --sums ${package_sums} ${ZELCAM_PACKAGE}
        ${package_stage}/zelcam.exe ${package_stage}/zelcam.dll ${package_stage}/zelcam32.dll
        ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/NOTICE.txt ${package_stage}/LICENSE-Apache-2.0.txt
    DEPENDS zelcam zelcam_camera zelcam_camera32 ${ZELCAM_CAMERA32} ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/make_zip.py
        ${CMAKE_CURRENT_LIST_DIR}/NOTICE.txt ${ZELCAM_MODEL_LICENSE}
    ${package_signing_inputs}
    COMMENT "${package_comment}"
    VERBATIM)
add_custom_target(release_package ALL DEPENDS ${ZELCAM_PACKAGE} ${package_sums})
