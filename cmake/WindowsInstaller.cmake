# The per-user Windows installer, Tactilumen-<version>-windows-x64-setup.exe in the build folder,
# made by NSIS from the files of the program's release archive, so that both hold the same.
find_program(TACTILUMEN_MAKENSIS makensis REQUIRED) # Debian package nsis
set(TACTILUMEN_INSTALLER ${CMAKE_BINARY_DIR}/Tactilumen-${PROJECT_VERSION}-windows-x64-setup.exe)
set(TACTILUMEN_INSTALLER_FILES ${CMAKE_BINARY_DIR}/installer-stage/files) # what it was made of
set(script ${PROJECT_SOURCE_DIR}/packaging/windows/Tactilumen.nsi)
add_custom_command(OUTPUT ${TACTILUMEN_INSTALLER}
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSTAGE=${CMAKE_BINARY_DIR}/installer-stage
            -DMAKENSIS=${TACTILUMEN_MAKENSIS} -DSCRIPT=${script} -DVERSION=${PROJECT_VERSION}
            -DICON=${PROJECT_SOURCE_DIR}/app/resources/tactilumen.ico -DOUTPUT=${TACTILUMEN_INSTALLER}
            -P ${PROJECT_SOURCE_DIR}/cmake/MakeWindowsInstaller.cmake
    DEPENDS VclTactilumen ${script} ${PROJECT_SOURCE_DIR}/cmake/MakeWindowsInstaller.cmake
            ${PROJECT_SOURCE_DIR}/app/resources/tactilumen.ico ${TACTILUMEN_WINDOWS_LIBRARIES}
            ${TACTILUMEN_WINDOWS_PLATFORM_PLUGIN} ${TACTILUMEN_WINDOWS_STYLE_PLUGIN} ${TACTILUMEN_QT_TRANSLATION}
    COMMENT "Making the Windows installer"
    VERBATIM)
add_custom_target(installer ALL DEPENDS ${TACTILUMEN_INSTALLER})
