# The per-user Windows installer, Tactilumen-<version>-windows-x64-setup.exe in the build folder,
# made by NSIS from the files of the program's release archive, so that both hold the same.
find_program(TACTILUMEN_MAKENSIS makensis REQUIRED) # Debian package nsis

# Adds the build step that makes an installer at OUTPUT from the program's release files, staged in
# STAGE/files, signed as the build is configured to (cmake/WindowsSigning.cmake). EXTRA_FILES adds
# made-up files and COMPRESSOR picks makensis' compressor: the tests make an earlier release that
# way. SAY_IF_UNSIGNED: the step says so when it makes an unsigned installer (once a build, for
# the release's own).
function(tactilumen_add_installer)
    cmake_parse_arguments(PARSE_ARGV 0 arg "SAY_IF_UNSIGNED" "OUTPUT;STAGE;VERSION;COMPRESSOR" "EXTRA_FILES")
    set(script ${PROJECT_SOURCE_DIR}/packaging/windows/Tactilumen.nsi)
    list(JOIN arg_EXTRA_FILES "|" extra_files)
    add_custom_command(OUTPUT ${arg_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSTAGE=${arg_STAGE}
                -DMAKENSIS=${TACTILUMEN_MAKENSIS} -DSCRIPT=${script} -DVERSION=${arg_VERSION}
                -DEXTRA_FILES=${extra_files} -DCOMPRESSOR=${arg_COMPRESSOR}
                -DICON=${PROJECT_SOURCE_DIR}/app/resources/tactilumen.ico -DOUTPUT=${arg_OUTPUT}
                -DSIGN_PKCS12=${TACTILUMEN_SIGN_PKCS12} -DSIGN_TIMESTAMP_URL=${TACTILUMEN_SIGN_TIMESTAMP_URL}
                -DSAY_IF_UNSIGNED=${arg_SAY_IF_UNSIGNED}
                -P ${PROJECT_SOURCE_DIR}/cmake/MakeWindowsInstaller.cmake
        DEPENDS VclTactilumen cidbio-helper64 cidbio_helper_beside_program ${TACTILUMEN_HELPER} ${script} ${PROJECT_SOURCE_DIR}/cmake/MakeWindowsInstaller.cmake ${TACTILUMEN_SIGNING_DEPENDS}
                ${PROJECT_SOURCE_DIR}/app/resources/tactilumen.ico ${TACTILUMEN_WINDOWS_LIBRARIES}
                ${TACTILUMEN_WINDOWS_PLATFORM_PLUGIN} ${TACTILUMEN_WINDOWS_STYLE_PLUGIN} ${TACTILUMEN_QT_TRANSLATION}
        COMMENT "Making the Windows installer ${arg_OUTPUT}"
        VERBATIM)
endfunction()

set(TACTILUMEN_INSTALLER ${CMAKE_BINARY_DIR}/Tactilumen-${PROJECT_VERSION}-windows-x64-setup.exe)
set(TACTILUMEN_INSTALLER_FILES ${CMAKE_BINARY_DIR}/installer-stage/files) # what it was made of
tactilumen_add_installer(OUTPUT ${TACTILUMEN_INSTALLER} STAGE ${CMAKE_BINARY_DIR}/installer-stage
                         VERSION ${PROJECT_VERSION} SAY_IF_UNSIGNED)
add_custom_target(installer ALL DEPENDS ${TACTILUMEN_INSTALLER})

# The Windows Installer package, Tactilumen-<version>-windows-x64.msi in the build folder, made by
# wixl from the files the installer was made of, for roll-outs by group policy or a device manager.
find_program(TACTILUMEN_WIXL wixl REQUIRED)         # Debian package wixl (msitools)
find_program(TACTILUMEN_MSIBUILD msibuild REQUIRED) # Debian package msitools

# Adds the build step that makes a package at OUTPUT from the files staged in STAGE/files for the
# installer INSTALLER (the step that makes it), signed as the build is configured to.
function(tactilumen_add_msi)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;STAGE;VERSION;INSTALLER" "")
    set(source ${PROJECT_SOURCE_DIR}/packaging/windows/Tactilumen.wxs)
    add_custom_command(OUTPUT ${arg_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -DSTAGE=${arg_STAGE} -DWIXL=${TACTILUMEN_WIXL} -DMSIBUILD=${TACTILUMEN_MSIBUILD}
                -DSOURCE=${source} -DVERSION=${arg_VERSION} -DICON=${PROJECT_SOURCE_DIR}/app/resources/tactilumen.ico
                -DACTIONS=$<TARGET_FILE:tactilumen_msi_actions> -DOUTPUT=${arg_OUTPUT}
                -DSIGN_PKCS12=${TACTILUMEN_SIGN_PKCS12} -DSIGN_TIMESTAMP_URL=${TACTILUMEN_SIGN_TIMESTAMP_URL}
                -P ${PROJECT_SOURCE_DIR}/cmake/MakeWindowsMsi.cmake
        DEPENDS ${arg_INSTALLER} tactilumen_msi_actions ${source} ${PROJECT_SOURCE_DIR}/cmake/MakeWindowsMsi.cmake
                ${TACTILUMEN_SIGNING_DEPENDS} ${PROJECT_SOURCE_DIR}/app/resources/tactilumen.ico
        COMMENT "Making the Windows Installer package ${arg_OUTPUT}"
        VERBATIM)
endfunction()

set(TACTILUMEN_MSI ${CMAKE_BINARY_DIR}/Tactilumen-${PROJECT_VERSION}-windows-x64.msi)
tactilumen_add_msi(OUTPUT ${TACTILUMEN_MSI} STAGE ${CMAKE_BINARY_DIR}/installer-stage VERSION ${PROJECT_VERSION}
                   INSTALLER ${TACTILUMEN_INSTALLER})
add_custom_target(installer_msi ALL DEPENDS ${TACTILUMEN_MSI})
