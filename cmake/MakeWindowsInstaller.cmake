# Run at build time (cmake -P): stages the program's release files, lists them for the installer
# script (what to install, and what the uninstaller removes: those files and nothing else), then
# runs makensis.
# In: BUILD_DIR STAGE MAKENSIS SCRIPT VERSION ICON OUTPUT
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component program --prefix ${STAGE}/files
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE}/files ${STAGE}/files/*)
list(SORT files)
if(NOT "VclTactilumen.exe" IN_LIST files OR "libcidbio.dll" IN_LIST files)
    message(FATAL_ERROR "The installer's files must hold the program and no reader library: ${files}")
endif()

set(install "!macro InstallProgramFiles\n")
set(remove "!macro RemoveProgramFiles\n")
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
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING) # a subfolder before its parent
foreach(folder ${folders})
    string(APPEND remove "  RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
file(WRITE ${STAGE}/files.nsh "${install}!macroend\n${remove}!macroend\n")

# Windows' version resources have four numbers.
string(REGEX MATCHALL "[0-9]+" file_version "${VERSION}")
list(LENGTH file_version count)
while(count LESS 4)
    list(APPEND file_version 0)
    math(EXPR count "${count} + 1")
endwhile()
list(JOIN file_version . file_version)

execute_process(COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${VERSION} -DFILE_VERSION=${file_version}
                        -DFILES=${STAGE}/files.nsh
                        -DICON=${ICON} -DOUTFILE=${OUTPUT} ${SCRIPT}
                COMMAND_ERROR_IS_FATAL ANY)
