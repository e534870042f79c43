# Run at build time (cmake -P): stages the program's release files, lists them for the installer
# script (what to install, and what the uninstaller removes: those files and nothing else), signs
# them when given a certificate, then runs makensis, which signs the uninstaller before packing it
# and the installer once made.
# In: BUILD_DIR STAGE MAKENSIS SCRIPT VERSION ICON OUTPUT, and optionally
#     EXTRA_FILES (paths, split by |, of made-up files added to the release: an earlier release
#                  for the tests)
#     COMPRESSOR (makensis' compressor, or none; solid LZMA unless told)
#     SIGN_PKCS12, SIGN_TIMESTAMP_URL (the code-signing certificate, whose password comes from
#                  the file TACTILUMEN_SIGN_PASSWORD_FILE names, and a time-stamping address: see
#                  packaging/windows/sign.sh)
#     SAY_IF_UNSIGNED (without a certificate, say that the installer is unsigned)
cmake_minimum_required(VERSION 3.25)
set(file_list arquivos-instalados.txt) # beside the program: what this version installed
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component program --prefix ${STAGE}/files
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "|" ";" EXTRA_FILES "${EXTRA_FILES}")
foreach(extra ${EXTRA_FILES})
    file(WRITE ${STAGE}/files/${extra} "${extra} of release ${VERSION}\n")
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE}/files ${STAGE}/files/*)
if(NOT "VclTactilumen.exe" IN_LIST files OR NOT "cidbio-helper.exe" IN_LIST files OR NOT "cidbio-helper64.exe" IN_LIST files
   OR "libcidbio.dll" IN_LIST files
   OR ${file_list} IN_LIST files)
    message(FATAL_ERROR "The installer's files must hold the program and its helpers and no reader library: ${files}")
endif()
list(APPEND files ${file_list})
list(SORT files)

set(install "!macro InstallProgramFiles\n")
set(remove "!macro RemoveProgramFiles\n")
set(shipped "!macro IsShippedFile\n") # $0: a path under the folder; $1 becomes 1 if this release ships it
set(listed "")
set(folders)
foreach(file ${files})
    get_filename_component(folder "${file}" DIRECTORY)
    string(REPLACE "/" "\\" folder "${folder}")
    string(REPLACE "/" "\\" windows_file "${file}")
    set(out "$INSTDIR")
    if(folder)
        string(APPEND out "\\${folder}")
        list(APPEND folders "${folder}")
    endif()
    string(APPEND install "  SetOutPath \"${out}\"\n  File \"${STAGE}/files/${file}\"\n")
    string(APPEND remove "  Delete \"$INSTDIR\\${windows_file}\"\n")
    string(APPEND shipped "  StrCmp $0 \"${windows_file}\" 0 +2\n  StrCpy $1 1\n")
    string(APPEND listed "${windows_file}\r\n")
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING) # a subfolder before its parent
foreach(folder ${folders})
    string(APPEND remove "  RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
file(WRITE ${STAGE}/files/${file_list} "${listed}")
file(WRITE ${STAGE}/files.nsh "${install}!macroend\n${remove}!macroend\n${shipped}!macroend\n")

# Whatever the release holds is found in the staged files, so every program and library it
# carries is signed, however it came there.
include(${CMAKE_CURRENT_LIST_DIR}/SignWindowsFiles.cmake)
tactilumen_sign_windows_files(PKCS12 "${SIGN_PKCS12}" TIMESTAMP_URL "${SIGN_TIMESTAMP_URL}"
                              SAY_IF_UNSIGNED "${SAY_IF_UNSIGNED}" PATHS ${STAGE}/files)
set(sign_define)
if(SIGN_PKCS12)
    set(sign_define "-DSIGN=bash \"${TACTILUMEN_SIGNER}\"")
endif()

# Windows' version resources have four numbers.
string(REGEX MATCHALL "[0-9]+" file_version "${VERSION}")
list(LENGTH file_version count)
while(count LESS 4)
    list(APPEND file_version 0)
    math(EXPR count "${count} + 1")
endwhile()
list(JOIN file_version . file_version)

if(NOT COMPRESSOR)
    set(COMPRESSOR "/SOLID lzma")
endif()
execute_process(COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${VERSION} -DFILE_VERSION=${file_version}
                        -DFILES=${STAGE}/files.nsh -DFILE_LIST=${file_list} "-DCOMPRESSOR=${COMPRESSOR}"
                        -DICON=${ICON} -DOUTFILE=${OUTPUT} ${sign_define} ${SCRIPT}
                COMMAND_ERROR_IS_FATAL ANY)
