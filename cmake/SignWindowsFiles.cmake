# Included by the scripts that make the Windows release at build time (the installer's, and
# cpack's for the archives): signs the release's files, or says that they are unsigned.
set(TACTILUMEN_SIGNER ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/sign.sh)

# Signs every program and library among PATHS (files, or folders searched whole) with the
# certificate PKCS12, with a time stamp from TIMESTAMP_URL if given; the password comes from the
# file that TACTILUMEN_SIGN_PASSWORD_FILE names (see sign.sh). Without a certificate, says that
# the release is unsigned when SAY_IF_UNSIGNED. Either way it leaves the environment set for sign.sh run later by makensis.
function(tactilumen_sign_windows_files)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "PKCS12;TIMESTAMP_URL;SAY_IF_UNSIGNED" "PATHS")
    set(ENV{TACTILUMEN_SIGN_PKCS12} "${arg_PKCS12}")
    set(ENV{TACTILUMEN_SIGN_TIMESTAMP_URL} "${arg_TIMESTAMP_URL}")
    if(arg_PKCS12)
        # A password in this process's environment stays there for as long as it runs (cpack, or
        # cmake for the installer), whatever is unset: it is taken in by scripts/windows/build.sh
        # alone, which holds it in memory and hands the build a descriptor.
        if(DEFINED ENV{TACTILUMEN_SIGN_PASSWORD})
            message(FATAL_ERROR "The Windows release was not signed: TACTILUMEN_SIGN_PASSWORD is in the environment "
                "of this cmake or cpack, which keeps it as long as it runs. Give it to scripts/windows/build.sh "
                "(with --archives for the archives), or name a file holding it in TACTILUMEN_SIGN_PASSWORD_FILE.")
        endif()
        execute_process(COMMAND bash ${TACTILUMEN_SIGNER} ${arg_PATHS} RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "The Windows release was not signed")
        endif()
    elseif(arg_SAY_IF_UNSIGNED)
        message(STATUS "The Windows release is unsigned: no code-signing certificate was given (TACTILUMEN_SIGN_PKCS12)")
    endif()
endfunction()
