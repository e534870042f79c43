# Run at build time (cmake -P): the Windows Installer package, made by wixl from the files that the
# NSIS installer was made of (STAGE/files, staged and signed by MakeWindowsInstaller.cmake), with
# the package's own actions built in, then signed like the installer when given a certificate.
# In: STAGE WIXL MSIBUILD SOURCE VERSION ICON ACTIONS OUTPUT, and optionally SIGN_PKCS12,
#     SIGN_TIMESTAMP_URL (see MakeWindowsInstaller.cmake)
cmake_minimum_required(VERSION 3.25)
set(work ${STAGE}/msi)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
# wixl takes its sources' paths relative to the folder it runs in.
file(COPY ${ICON} ${ACTIONS} DESTINATION ${work})
get_filename_component(icon ${ICON} NAME)
get_filename_component(actions ${ACTIONS} NAME)

# The NSIS installer's own list of what it installed is no file of this package.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE}/files ${STAGE}/files/*)
list(REMOVE_ITEM files arquivos-instalados.txt)
list(SORT files)
if(NOT "VclTactilumen.exe" IN_LIST files OR "libcidbio.dll" IN_LIST files)
    message(FATAL_ERROR "The package's files must hold the program and no reader library: ${files}")
endif()

# The folders under InstallFolder, each with its parents, a parent before its subfolders.
set(folders "")
foreach(file ${files})
    get_filename_component(folder "${file}" DIRECTORY)
    while(folder)
        list(APPEND folders "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders)
function(folder_id folder out)
    if(folder)
        string(MAKE_C_IDENTIFIER "Folder_${folder}" id)
        set(${out} ${id} PARENT_SCOPE)
    else()
        set(${out} InstallFolder PARENT_SCOPE)
    endif()
endfunction()

# One component a file, and one a folder that only makes the removal take it when it is empty:
# whatever the operator put there keeps it.
set(wxs "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n  <Fragment>\n")
set(refs "")
foreach(folder ${folders})
    get_filename_component(parent "${folder}" DIRECTORY)
    get_filename_component(leaf "${folder}" NAME)
    folder_id("${folder}" id)
    folder_id("${parent}" parent_id)
    string(APPEND wxs "    <DirectoryRef Id=\"${parent_id}\"><Directory Id=\"${id}\" Name=\"${leaf}\">"
                      "<Component Id=\"${id}\" Guid=\"*\"><RemoveFolder Id=\"Remove${id}\" On=\"uninstall\"/>"
                      "<RegistryValue Root=\"HKCU\" Key=\"Software\\Tactilumen Sistemas\\Tactilumen\\Pastas\" Name=\"${folder}\""
                      " Type=\"integer\" Value=\"1\" KeyPath=\"yes\"/></Component></Directory></DirectoryRef>\n")
    string(APPEND refs "      <ComponentRef Id=\"${id}\"/>\n")
endforeach()
set(index 0)
foreach(file ${files})
    get_filename_component(folder "${file}" DIRECTORY)
    get_filename_component(name "${file}" NAME)
    folder_id("${folder}" directory)
    string(APPEND wxs "    <DirectoryRef Id=\"${directory}\"><Component Id=\"File${index}\" Guid=\"*\">"
                      "<File Id=\"File${index}\" Name=\"${name}\" Source=\"../files/${file}\" KeyPath=\"yes\"/>"
                      "</Component></DirectoryRef>\n")
    string(APPEND refs "      <ComponentRef Id=\"File${index}\"/>\n")
    math(EXPR index "${index} + 1")
endforeach()
string(APPEND wxs "    <ComponentGroup Id=\"ProgramFiles\">\n${refs}    </ComponentGroup>\n  </Fragment>\n</Wix>\n")
file(WRITE ${work}/files.wxs "${wxs}")

include(${CMAKE_CURRENT_LIST_DIR}/SignWindowsFiles.cmake)
# The actions run on the workstation as the program does: signed as its files are.
tactilumen_sign_windows_files(PKCS12 "${SIGN_PKCS12}" TIMESTAMP_URL "${SIGN_TIMESTAMP_URL}" PATHS ${work}/${actions})

# The Windows Installer's versions have three numbers.
string(REGEX MATCHALL "[0-9]+" product_version "${VERSION}")
list(LENGTH product_version count)
while(count LESS 3)
    list(APPEND product_version 0)
    math(EXPR count "${count} + 1")
endwhile()
list(SUBLIST product_version 0 3 product_version)
list(JOIN product_version . product_version)

set(package ${work}/Tactilumen.msi)
execute_process(COMMAND ${WIXL} -a x64 -D Version=${product_version} -D DisplayVersion=${VERSION} -D Icon=${icon}
                        -D Actions=${actions} -o ${package} ${SOURCE} files.wxs
                WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
# What wixl does not write: the start with Windows's component condition (installed with
# INICIAR=1, or where the version it replaces started this folder's program; and on removal,
# where a component whose condition is false would be left), the properties an
# elevated (managed) installation must hand on to its server side, and the package's language
# (Brazilian Portuguese) in its summary.
execute_process(COMMAND ${MSIBUILD} ${package}
    -q "UPDATE `Component` SET `Condition` = 'INICIAR = \"1\" OR (PREVIOUSVERSIONS AND StartsThisFolder) OR REMOVE ~= \"ALL\"' WHERE `Component` = 'StartWithWindows'"
    -q "UPDATE `Property` SET `Value` = 'PREVIOUSVERSIONS;NEWERFOUND;SERVIDOR;PORTA;AUTOPOST;CAPTURA;INICIAR' WHERE `Property` = 'SecureCustomProperties'"
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${MSIBUILD} ${package} -s "Tactilumen ${VERSION}" "Tactilumen Sistemas" "x64;1046"
                COMMAND_ERROR_IS_FATAL ANY)

tactilumen_sign_windows_files(PKCS12 "${SIGN_PKCS12}" TIMESTAMP_URL "${SIGN_TIMESTAMP_URL}" PATHS ${package})
file(RENAME ${package} ${OUTPUT})
