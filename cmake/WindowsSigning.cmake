# Authenticode signing of the Windows release (the installer, its uninstaller and every program
# and library of the installer and of the archives), done by packaging/windows/sign.sh when a
# code-signing certificate is given. The password is never part of the build's configuration: it
# comes from a file that the environment names, the operator's own or one in memory that
# scripts/windows/build.sh holds (see with_password_in_memory.sh), so that no file of the build
# holds it.
set(TACTILUMEN_SIGN_PKCS12 "" CACHE FILEPATH
    "The code-signing certificate (PKCS#12), outside the repository; empty: the release is unsigned")
set(TACTILUMEN_SIGN_TIMESTAMP_URL "" CACHE STRING
    "An RFC 3161 time-stamping address for the release's signatures; empty: no time stamp")

# A certificate renewed in the same file signs the next release anew.
set(TACTILUMEN_SIGNING_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows/sign.sh
    ${PROJECT_SOURCE_DIR}/packaging/windows/with_password_in_memory.sh ${PROJECT_SOURCE_DIR}/cmake/SignWindowsFiles.cmake)
if(TACTILUMEN_SIGN_PKCS12)
    if(NOT EXISTS "${TACTILUMEN_SIGN_PKCS12}")
        message(FATAL_ERROR "TACTILUMEN_SIGN_PKCS12 names ${TACTILUMEN_SIGN_PKCS12}, which does not exist")
    endif()
    list(APPEND TACTILUMEN_SIGNING_DEPENDS ${TACTILUMEN_SIGN_PKCS12})
endif()

# The archives' files are signed once cpack has staged them, before it packs them.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/SignWindowsArchives.cmake)
set(CPACK_TACTILUMEN_SIGN_PKCS12 ${TACTILUMEN_SIGN_PKCS12})
set(CPACK_TACTILUMEN_SIGN_TIMESTAMP_URL ${TACTILUMEN_SIGN_TIMESTAMP_URL})
