# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once it has staged the files of the Windows archives,
# before it packs them: signs every program and library among them when the build has a
# certificate. `cpack -D CPACK_TACTILUMEN_SIGN_PKCS12=...` signs with another one.
include(${CMAKE_CURRENT_LIST_DIR}/SignWindowsFiles.cmake)
tactilumen_sign_windows_files(PKCS12 "${CPACK_TACTILUMEN_SIGN_PKCS12}" TIMESTAMP_URL "${CPACK_TACTILUMEN_SIGN_TIMESTAMP_URL}"
                              SAY_IF_UNSIGNED ON PATHS ${CPACK_TEMPORARY_DIRECTORY})
