# The release package zelcam-<version>-win64.zip in the build tree's top
# folder: zelcam.exe, our zelcam.dll and zelcam32.dll (the camera library for
# 32-bit hosts, cmake/Bits32.cmake), zelcam-agent.exe (src/agent), all
# stripped, README.md, and for the
# segmentation model the libraries embed NOTICE.txt and the text of its
# licence, LICENSE-Apache-2.0.txt; beside it SHA256SUMS, which names it. It is made with every build (target
# release_package). The archive takes nothing from the build machine but the
# files' contents (make_zip.py), so two builds of the same sources give the
# same bytes.
#
# From the same staged files, the Windows Installer package
# zelcam-<version>-x64.msi (zelcam.wxs, make_msi.py, with msitools' wixl,
# msibuild and msiinfo), also named in SHA256SUMS, and beside it winget/, its
# winget manifests (make_winget.py). Its ProductCode is derived from the
# UpgradeCode and the version, its package code from its inputs, and its
# summary's times and its files' times are the pinned time below.
#
# Signing: given ZELCAM_SIGN_PKCS12 and ZELCAM_SIGN_PASSWORD_FILE, the four
# stripped binaries are signed (sign.py, osslsigncode) before they are packed,
# and the MSI after it is built.
# The signing time is pinned to SOURCE_DATE_EPOCH, when it is set for the
# configuration, or else to the time of the commit checked out, so two signed
# builds of one commit with one key give the same bytes too; a timestamp
# (ZELCAM_SIGN_TIMESTAMP_URL) ends that. Without a key nothing is signed.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ZELCAM_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file with the key and certificate that sign zelcam.exe, zelcam.dll, zelcam32.dll and zelcam-agent.exe; empty: no signing")
set(ZELCAM_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File that holds only the password of ZELCAM_SIGN_PKCS12, optionally followed by one line end")
set(ZELCAM_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamp server for the signatures; empty: no timestamp")

# The model's licence text, kept beside the model by scripts/fetch-model.
set(ZELCAM_MODEL_LICENSE ${PROJECT_SOURCE_DIR}/build/model/LICENSE
    CACHE FILEPATH "The Apache-2.0 text of the segmentation model (scripts/fetch-model keeps it)")
if(NOT EXISTS ${ZELCAM_MODEL_LICENSE})
    message(FATAL_ERROR "The segmentation model's licence ${ZELCAM_MODEL_LICENSE} is missing: run scripts/setup")
endif()

set(ZELCAM_RELEASE_URL "https://downloads.zelvora-nimbrel.example/zelcam/${PROJECT_VERSION}" CACHE STRING
    "The address the release's files are published under, for the winget manifests")

set(ZELCAM_PACKAGE ${CMAKE_BINARY_DIR}/zelcam-${PROJECT_VERSION}-win64.zip)
set(ZELCAM_MSI ${CMAKE_BINARY_DIR}/zelcam-${PROJECT_VERSION}-x64.msi)
set(package_sums ${CMAKE_BINARY_DIR}/SHA256SUMS)
set(package_stage ${CMAKE_BINARY_DIR}/package)
set(package_winget ${CMAKE_BINARY_DIR}/winget)

# Fixed for ever: Windows Installer finds earlier versions to replace by it.
set(ZELCAM_UPGRADE_CODE 8C3FAF78-E158-441C-8E9D-991896B9F031)
# zelcam_product_code(VAR VERSION [PLATFORM]): the ProductCode of VERSION for
# PLATFORM (x64, the default, or arm64), one per version and platform and the
# same in every build of it, in braces. Both platforms' packages share the
# UpgradeCode, so either replaces an earlier version of the other.
function(zelcam_product_code var version)
    set(platform x64)
    if(ARGC GREATER 2)
        set(platform ${ARGV2})
    endif()
    string(UUID code NAMESPACE ${ZELCAM_UPGRADE_CODE} NAME "ZelCam ${version} ${platform}" TYPE SHA1 UPPER)
    set(${var} "{${code}}" PARENT_SCOPE)
endfunction()
zelcam_product_code(ZELCAM_PRODUCT_CODE ${PROJECT_VERSION})

# The Arm package, when this tree also builds the ARM64 files
# (cmake/Arm64.cmake: ZELCAM_ARM64_CAMERA, ZELCAM_ARM64_TOOL and
# ZELCAM_ARM64_AGENT): zelcam-<version>-arm64.zip and zelcam-<version>-arm64.msi
# hold the ARM64 zelcam.exe, zelcam-agent.exe and zelcam.dll, stripped
# (ZELCAM_ARM64_STRIP, LLVM's strip: the x64 tree's binutils read no ARM64
# image), and the same zelcam32.dll,
# README, notice and licence as the x64 package. An ARM64 process cannot load
# an x64 library, nor an emulated x64 process an ARM64 one, and both read one
# 64-bit registry view: zelcam.dll is registered as the ARM64 library, for
# native programs and Frame Server, while emulated x64 programs do not see
# the camera (docs/release.md, "The Arm package", says why). The MSI is
# zelcam.wxs for the Arm64 platform.
set(ZELCAM_ARM64 FALSE)
if(ZELCAM_ARM64_CAMERA AND ZELCAM_ARM64_TOOL AND ZELCAM_ARM64_AGENT)
    set(ZELCAM_ARM64 TRUE)
    set(ZELCAM_ARM64_PACKAGE ${CMAKE_BINARY_DIR}/zelcam-${PROJECT_VERSION}-arm64.zip)
    set(ZELCAM_ARM64_MSI ${CMAKE_BINARY_DIR}/zelcam-${PROJECT_VERSION}-arm64.msi)
    zelcam_product_code(ZELCAM_ARM64_PRODUCT_CODE ${PROJECT_VERSION} arm64)
    set(package_arm64_stage ${CMAKE_BINARY_DIR}/package-arm64)
endif()

foreach(tool wixl msibuild msiinfo)
    string(TOUPPER ${tool} name)
    find_program(ZELCAM_${name} ${tool})
    if(NOT ZELCAM_${name})
        message(FATAL_ERROR "Building the MSI needs ${tool}: install the Debian packages wixl and msitools "
            "(scripts/setup installs them).")
    endif()
endforeach()

# Stops the configuration with the message made of the arguments; the
# package of an earlier one, perhaps signed, goes first, so that it cannot
# pass for this configuration's.
function(zelcam_signing_error)
    file(REMOVE ${ZELCAM_PACKAGE} ${ZELCAM_MSI} ${ZELCAM_ARM64_PACKAGE} ${ZELCAM_ARM64_MSI} ${package_sums})
    message(FATAL_ERROR ${ARGN})
endfunction()

# The time that signatures, the MSI's summary and the files in its cabinet
# carry: SOURCE_DATE_EPOCH, or the time of the commit checked out; without
# either, 1980-01-01 as in the zip (and signing refuses to go on).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(package_time "$ENV{SOURCE_DATE_EPOCH}")
else()
    find_package(Git QUIET)
    if(Git_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE package_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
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
set(package_time_pinned TRUE)
if(NOT package_time MATCHES "^[0-9]+$")
    set(package_time_pinned FALSE)
    set(package_time 315532800)
endif()

# The release's packages and the binaries they hold, as signing sees them.
set(package_archives ${ZELCAM_PACKAGE})
set(package_msis ${ZELCAM_MSI})
set(package_binaries ${package_stage}/zelcam.exe ${package_stage}/zelcam.dll ${package_stage}/zelcam32.dll
    ${package_stage}/zelcam-agent.exe)
if(ZELCAM_ARM64)
    list(APPEND package_archives ${ZELCAM_ARM64_PACKAGE})
    list(APPEND package_msis ${ZELCAM_ARM64_MSI})
    list(APPEND package_binaries ${package_arm64_stage}/zelcam.exe ${package_arm64_stage}/zelcam.dll
        ${package_arm64_stage}/zelcam-agent.exe)
endif()
set(package_signing "")
set(msi_signing "")
set(package_signing_inputs "")
string(JOIN " and " package_comment ${package_archives} ${package_msis})
set(package_comment "Packing ${package_comment}")
if(ZELCAM_SIGN_PKCS12 OR ZELCAM_SIGN_PASSWORD_FILE)
    if(NOT ZELCAM_SIGN_PKCS12 OR NOT ZELCAM_SIGN_PASSWORD_FILE)
        zelcam_signing_error("Signing needs both ZELCAM_SIGN_PKCS12 and ZELCAM_SIGN_PASSWORD_FILE.")
    endif()
    find_program(ZELCAM_OSSLSIGNCODE osslsigncode)
    if(NOT ZELCAM_OSSLSIGNCODE)
        zelcam_signing_error("Signing needs osslsigncode (scripts/setup installs it).")
    endif()

    if(NOT package_time_pinned)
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
            --time ${package_time} ${timestamp}
            --depfile ${package_stage}/signing.d ${ZELCAM_PACKAGE} ${package_binaries})
    set(msi_signing
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/sign.py
            --osslsigncode ${ZELCAM_OSSLSIGNCODE}
            --pkcs12 ${ZELCAM_SIGN_PKCS12} --password-file ${ZELCAM_SIGN_PASSWORD_FILE}
            --time ${package_time} ${timestamp} ${package_msis})
    set(package_signing_inputs DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sign.py DEPFILE ${package_stage}/signing.d)
    string(REPLACE "Packing " "Signing and packing " package_comment "${package_comment}")
endif()

set(package_files ${package_stage}/zelcam.exe ${package_stage}/zelcam.dll ${package_stage}/zelcam32.dll
    ${package_stage}/zelcam-agent.exe ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/NOTICE.txt ${package_stage}/LICENSE-Apache-2.0.txt)
set(package_winget_installers --installer x64 ${ZELCAM_MSI} ${ZELCAM_RELEASE_URL}/zelcam-${PROJECT_VERSION}-x64.msi
    ${ZELCAM_PRODUCT_CODE})
set(package_outputs ${ZELCAM_PACKAGE} ${ZELCAM_MSI})
set(package_arm64_copies "")
set(package_arm64_packing "")
set(package_arm64_inputs "")
if(ZELCAM_ARM64)
    # The ARM64 binaries, and from the x64 stage the files both share.
    set(package_arm64_files ${package_arm64_stage}/zelcam.exe ${package_arm64_stage}/zelcam.dll
        ${package_stage}/zelcam32.dll ${package_arm64_stage}/zelcam-agent.exe ${PROJECT_SOURCE_DIR}/README.md
        ${CMAKE_CURRENT_LIST_DIR}/NOTICE.txt ${package_stage}/LICENSE-Apache-2.0.txt)
    list(APPEND package_outputs ${ZELCAM_ARM64_PACKAGE} ${ZELCAM_ARM64_MSI})
    set(package_arm64_copies
        COMMAND ${CMAKE_COMMAND} -E make_directory ${package_arm64_stage}
        COMMAND ${ZELCAM_ARM64_STRIP} -o ${package_arm64_stage}/zelcam.exe ${ZELCAM_ARM64_TOOL}
        COMMAND ${ZELCAM_ARM64_STRIP} -o ${package_arm64_stage}/zelcam.dll ${ZELCAM_ARM64_CAMERA}
        COMMAND ${ZELCAM_ARM64_STRIP} -o ${package_arm64_stage}/zelcam-agent.exe ${ZELCAM_ARM64_AGENT})
    set(package_arm64_packing
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_zip.py ${ZELCAM_ARM64_PACKAGE} ${package_arm64_files}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_msi.py
            --wixl ${ZELCAM_WIXL} --msibuild ${ZELCAM_MSIBUILD} --msiinfo ${ZELCAM_MSIINFO}
            --wxs ${CMAKE_CURRENT_LIST_DIR}/zelcam.wxs --platform arm64 --version ${PROJECT_VERSION}
            --product-code ${ZELCAM_ARM64_PRODUCT_CODE} --time ${package_time} ${ZELCAM_ARM64_MSI} ${package_arm64_files})
    list(APPEND package_winget_installers --installer arm64 ${ZELCAM_ARM64_MSI}
        ${ZELCAM_RELEASE_URL}/zelcam-${PROJECT_VERSION}-arm64.msi ${ZELCAM_ARM64_PRODUCT_CODE})
    set(package_arm64_inputs ${ZELCAM_ARM64_TOOL} ${ZELCAM_ARM64_CAMERA} ${ZELCAM_ARM64_AGENT})
endif()
add_custom_command(OUTPUT ${package_outputs} ${package_sums} ${package_winget}/ZelvoraNimbrel.ZelCam.installer.yaml
    # Nothing of an earlier build is left that a failure below could leave
    # passing for this build's package.
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_outputs} ${package_sums} ${package_stage} ${package_arm64_stage}
        ${package_winget}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_stage}
    COMMAND ${ZELCAM_STRIP} -o ${package_stage}/zelcam.exe $<TARGET_FILE:zelcam>
    COMMAND ${ZELCAM_STRIP} -o ${package_stage}/zelcam.dll $<TARGET_FILE:zelcam_camera>
    COMMAND ${ZELCAM_STRIP32} -o ${package_stage}/zelcam32.dll ${ZELCAM_CAMERA32}
    COMMAND ${ZELCAM_STRIP} -o ${package_stage}/zelcam-agent.exe $<TARGET_FILE:zelcam_agent>
    ${package_arm64_copies}
    ${package_signing}
    COMMAND ${CMAKE_COMMAND} -E copy ${ZELCAM_MODEL_LICENSE} ${package_stage}/LICENSE-Apache-2.0.txt
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_zip.py ${ZELCAM_PACKAGE} ${package_files}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_msi.py
        --wixl ${ZELCAM_WIXL} --msibuild ${ZELCAM_MSIBUILD} --msiinfo ${ZELCAM_MSIINFO}
        --wxs ${CMAKE_CURRENT_LIST_DIR}/zelcam.wxs --version ${PROJECT_VERSION} --product-code ${ZELCAM_PRODUCT_CODE}
        --time ${package_time} ${ZELCAM_MSI} ${package_files}
    ${package_arm64_packing}
    ${msi_signing}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/write_sums.py ${package_sums} ${package_outputs}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_winget.py --version ${PROJECT_VERSION}
        --upgrade-code {${ZELCAM_UPGRADE_CODE}} ${package_winget_installers} ${package_winget}
    DEPENDS zelcam zelcam_camera zelcam_camera32 ${ZELCAM_CAMERA32} zelcam_agent ${package_arm64_inputs}
        ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/make_zip.py
        ${CMAKE_CURRENT_LIST_DIR}/make_msi.py ${CMAKE_CURRENT_LIST_DIR}/zelcam.wxs ${CMAKE_CURRENT_LIST_DIR}/write_sums.py
        ${CMAKE_CURRENT_LIST_DIR}/make_winget.py ${CMAKE_CURRENT_LIST_DIR}/NOTICE.txt ${ZELCAM_MODEL_LICENSE}
    ${package_signing_inputs}
    COMMENT "${package_comment}"
    VERBATIM)
add_custom_target(release_package ALL DEPENDS ${package_outputs} ${package_sums})
