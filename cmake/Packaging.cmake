# The release archives (cpack in the build folder), named with the project's version, ZIPs for
# Windows and tar.gz for Linux:
#   Tactilumen-<version>-windows-x64            the program and its two helpers, 64-bit and 32-bit,
#                                               with no reader library: the reader vendor's goes
#                                               beside the program;
#   Tactilumen-<version>-windows-x64-simulator  the simulated reader, for trying the tool and for
#                                               training, unpacked into the program's folder.
# No release can pass the simulator off as a real reader by a forgotten step.
install(TARGETS VclTactilumen RUNTIME DESTINATION . COMPONENT program)
# The helper that loads the reader library of the program's bitness: the program never loads it itself.
if(WIN32)
    install(TARGETS cidbio-helper64 RUNTIME DESTINATION . COMPONENT program)
else()
    install(TARGETS cidbio-helper RUNTIME DESTINATION . COMPONENT program)
endif()
install(TARGETS cidbio cidbio-sim RUNTIME DESTINATION . COMPONENT simulator LIBRARY DESTINATION . COMPONENT simulator)
if(WIN32)
    install(FILES ${TACTILUMEN_WINDOWS_LIBRARIES} DESTINATION . COMPONENT program)
    # It serves a 32-bit libcidbio.dll, which the 64-bit program cannot load.
    install(FILES ${TACTILUMEN_HELPER} DESTINATION . COMPONENT program)
    install(FILES ${TACTILUMEN_WINDOWS_PLATFORM_PLUGIN} DESTINATION platforms COMPONENT program)
    install(FILES ${TACTILUMEN_WINDOWS_STYLE_PLUGIN} DESTINATION styles COMPONENT program)
    install(FILES ${TACTILUMEN_QT_TRANSLATION} DESTINATION translations COMPONENT program)
    # The simulator's two files need the compiler's runtime, which its archive carries as well.
    install(FILES ${TACTILUMEN_MINGW_RUNTIME} DESTINATION . COMPONENT simulator)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME windows-x64)
    # No top folder: Explorer's "Extract all" makes one for the program, and the simulator's
    # files unpack straight into the program's folder.
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    include(cmake/WindowsSigning.cmake)
    include(cmake/WindowsInstaller.cmake)
else()
    install(FILES ${PROJECT_SOURCE_DIR}/app/resources/tactilumen.desktop
                  ${PROJECT_SOURCE_DIR}/app/resources/tactilumen.png DESTINATION . COMPONENT program)
    set(CPACK_GENERATOR TGZ)
    set(CPACK_SYSTEM_NAME linux-x86_64)
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
set(CPACK_PACKAGE_NAME Tactilumen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(TACTILUMEN_RELEASE_NAME Tactilumen-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_FILE_NAME ${TACTILUMEN_RELEASE_NAME})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program simulator)
set(CPACK_ARCHIVE_PROGRAM_FILE_NAME ${TACTILUMEN_RELEASE_NAME})
set(CPACK_ARCHIVE_SIMULATOR_FILE_NAME ${TACTILUMEN_RELEASE_NAME}-simulator)
include(CPack)
