; The per-user installer of Tactilumen: no administrator rights, since the program keeps Config.cfg
; and idbio.csv beside itself and so must live in a folder its user can write.
; makensis -INPUTCHARSET UTF8 -DVERSION=1.0 -DFILE_VERSION=1.0.0.0 -DFILES=files.nsh
;          -DFILE_LIST=arquivos-instalados.txt "-DCOMPRESSOR=/SOLID lzma" -DICON=x.ico
;          -DOUTFILE=setup.exe [-DSIGN=command] Tactilumen.nsi
; FILES defines the macros InstallProgramFiles, RemoveProgramFiles and IsShippedFile: the
; release's files, the only ones the uninstaller removes. FILE_LIST, one of them, lists them in the
; folder, so that the next version's installer knows what this one installed. Whatever else is in
; the folder (the settings, the readings, the reader vendor's libcidbio.dll) is the operator's and
; is never touched.
; SIGN, when given, is a command that signs the file named after it (packaging/windows/sign.sh).
; Switches: /S (silent), /INICIAR (start with Windows), /D=folder. Exit codes: 0, 2 when the
; program runs from the folder, 3 when the Windows Installer package's copy is installed.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
; COMPRESSOR none stores the files as they are: the tests' quickest installer.
!if "${COMPRESSOR}" == "none"
SetCompress off
!else
SetCompressor ${COMPRESSOR}
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include StrFunc.nsh
!include Sections.nsh
${StrStr}
!include "${FILES}"

!define PROGRAM "VclTactilumen.exe"
!define UNINSTALLER "Desinstalar.exe"
!define PUBLISHER "Tactilumen Sistemas"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tactilumen"
; Started at the user's logon by one value of the Run key; Task Manager keeps its switch for that
; value under StartupApproved.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define RUN_VALUE "Tactilumen"
; The Windows Installer package's upgrade code: a copy that package installed is its to upgrade
; and remove.
!searchparse /file "${__FILEDIR__}/Tactilumen.wxs" 'UpgradeCode="' MSI_UPGRADE_CODE '"'

; The uninstaller is signed before it is packed into the installer, and the installer once made.
!ifdef SIGN
!uninstfinalize '${SIGN} "%1"' = 0
!finalize '${SIGN} "%1"' = 0
!endif

Name "Tactilumen"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tactilumen"
; An upgrade goes where the earlier version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Tactilumen ${VERSION}"

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=1046 "ProductName" "Tactilumen"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalação do Tactilumen ${VERSION}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "${PUBLISHER}"

; The folder of an earlier installation, while its program is still there, else empty.
Var PreviousFolder
Var DirectoryText
; The folder for which the start with Windows was last ticked or not.
Var StartPresetFolder

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_WELCOME
!define MUI_DIRECTORYPAGE_TEXT_TOP "$DirectoryText"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE ConfirmOtherFolder
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_CUSTOMFUNCTION_PRE PresetStartWithWindows
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "O Tactilumen foi instalado em $INSTDIR.$\r$\n$\r$\nPara usar o leitor, \
copie para essa pasta a libcidbio.dll do fabricante, de 32 ou 64 bits, e as DLLs que vêm com ela \
(a de USB, por exemplo): o programa não as procura no PATH."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

; Replacing or removing the files of a running program would leave it half one version and half
; the other. Windows refuses to open a running program's file for writing, whatever others share.
!macro RefuseWhileRunning un
Function ${un}RefuseWhileRunning
    retry:
    ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
        System::Call 'kernel32::CreateFileW(w "$INSTDIR\${PROGRAM}", i 0x40000000, i 7, p 0, i 3, i 0x80, p 0) p .r0'
        ${If} $0 P= -1
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "O Tactilumen está aberto a partir de $INSTDIR.\
$\r$\n$\r$\nFeche o programa e clique em Repetir." /SD IDCANCEL IDRETRY retry
            SetErrorLevel 2
            Quit
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
FunctionEnd
!macroend
!insertmacro RefuseWhileRunning ""
!insertmacro RefuseWhileRunning "un."

; $0 becomes 1 when the program that starts with Windows is this folder's, else 0; $1 holds
; what starts, if anything does.
!macro StartWithWindowsFunctions un
Function ${un}StartsThisFolder
    ReadRegStr $1 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    StrCpy $0 0
    ${If} $1 == '"$INSTDIR\${PROGRAM}"'
    ${OrIf} $1 == "$INSTDIR\${PROGRAM}"
        StrCpy $0 1
    ${EndIf}
FunctionEnd

; Ends the start with Windows when it starts this folder's program: a copy installed in another
; folder since has put its own in its place.
Function ${un}RemoveOwnStart
    Call ${un}StartsThisFolder
    ${If} $0 = 1
        DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
        DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${RUN_VALUE}"
    ${ElseIf} $1 != ""
        DetailPrint "Mantido o início com o Windows, que abre o Tactilumen de outra pasta: $1"
    ${EndIf}
FunctionEnd
!macroend
!insertmacro StartWithWindowsFunctions ""
!insertmacro StartWithWindowsFunctions "un."

Function .onInit
    ; Two installers over one folder would leave two entries in the installed programs, each
    ; removing what the other put there.
    System::Call 'msi::MsiEnumRelatedProductsW(w "{${MSI_UPGRADE_CODE}}", i 0, i 0, w .r1) i .r0'
    ${If} $0 = 0
        MessageBox MB_OK|MB_ICONSTOP "O Tactilumen já está instalado pelo pacote do Windows Installer \
(Tactilumen-…-windows-x64.msi). Atualize-o com um pacote .msi mais novo, ou remova-o antes \
(Configurações, Aplicativos, Tactilumen; ou msiexec /x $1 /qn): as configurações (Config.cfg) e \
as leituras (idbio.csv) ficam na pasta.$\r$\n$\r$\nNada foi instalado." /SD IDOK
        SetErrorLevel 3
        Quit
    ${EndIf}
    ReadRegStr $PreviousFolder HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $PreviousFolder != ""
    ${AndIfNot} ${FileExists} "$PreviousFolder\${PROGRAM}"
        StrCpy $PreviousFolder ""
    ${EndIf}
    ${If} $PreviousFolder == ""
        StrCpy $DirectoryText "$(^DirText)"
    ${Else}
        StrCpy $DirectoryText "O Tactilumen já está instalado em $PreviousFolder, e lá ficam as \
configurações (Config.cfg) e as leituras (idbio.csv). Instalado em outra pasta, ele começa sem \
elas: nada é movido."
    ${EndIf}
    Call PresetStartWithWindows
FunctionEnd

; Another folder than the installed one starts with default settings and a new idbio.csv, while
; the operator's stay behind: moving them is the operator's choice, so it is asked, never done.
Function ConfirmOtherFolder
    ${If} $PreviousFolder != ""
    ${AndIf} $PreviousFolder != $INSTDIR
        MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "O Tactilumen já está instalado em \
$PreviousFolder, e lá ficam as configurações (Config.cfg) e as leituras (idbio.csv).$\r$\n$\r$\n\
Instalado em $INSTDIR, ele começa sem elas, e nada é movido: para continuar com elas, copie esses \
arquivos para a nova pasta.$\r$\n$\r$\nInstalar em $INSTDIR?" /SD IDYES IDYES +2
        Abort
    ${EndIf}
FunctionEnd

; Removes the files that the installed version listed and this one does not ship, and the folders
; they leave empty. A line that could name a file outside the folder, or several files, is none
; that an installer wrote, and is left alone.
Function RemoveDroppedFiles
    ClearErrors
    FileOpen $2 "$INSTDIR\${FILE_LIST}" r
    ${If} ${Errors}
        Return
    ${EndIf}
    ${Do}
        ClearErrors
        FileRead $2 $0
        ${If} ${Errors}
            ${Break}
        ${EndIf}
        ${TrimNewLines} $0 $0
        StrCpy $3 $0 1
        ${If} $0 == ""
        ${OrIf} $3 == "\"
        ${OrIf} $3 == "/"
            ${Continue}
        ${EndIf}
        StrCpy $3 ""
        ${StrStr} $4 $0 ".."
        StrCpy $3 "$3$4"
        ${StrStr} $4 $0 ":"
        StrCpy $3 "$3$4"
        ${StrStr} $4 $0 "*"
        StrCpy $3 "$3$4"
        ${StrStr} $4 $0 "?"
        StrCpy $3 "$3$4"
        ${If} $3 != ""
            ${Continue}
        ${EndIf}
        StrCpy $1 0
        !insertmacro IsShippedFile
        ${If} $1 == 0
        ${AndIf} ${FileExists} "$INSTDIR\$0"
            Delete "$INSTDIR\$0"
            DetailPrint "Removido, pois esta versão não o traz mais: $0"
            StrLen $5 $INSTDIR
            ${GetParent} "$INSTDIR\$0" $3
            StrLen $4 $3
            ${DoWhile} $4 > $5
                RMDir $3 ; only when nothing is left in it
                ${GetParent} $3 $3
                StrLen $4 $3
            ${Loop}
        ${EndIf}
    ${Loop}
    FileClose $2
FunctionEnd

Section "Tactilumen" SectionProgram
    SectionIn RO
    Call RefuseWhileRunning
    ${If} $PreviousFolder != ""
    ${AndIf} $PreviousFolder != $INSTDIR
        DetailPrint "A instalação anterior continua em $PreviousFolder, com as configurações \
(Config.cfg) e as leituras (idbio.csv): nada foi movido para $INSTDIR."
    ${EndIf}
    Call RemoveDroppedFiles
    !insertmacro InstallProgramFiles
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    CreateShortCut "$SMPROGRAMS\Tactilumen.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tactilumen"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    SectionGetSize ${SectionProgram} $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Atalho na área de trabalho" SectionDesktop
    SetOutPath "$INSTDIR"
    CreateShortCut "$DESKTOP\Tactilumen.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
SectionEnd

Section /o "Iniciar com o Windows" SectionStartWithWindows
    Call StartsThisFolder
    ${If} $0 = 0
        ; A new choice: Task Manager's switch, left off for an earlier entry, must not hold it back.
        DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${RUN_VALUE}"
    ${EndIf}
    ; Quoted, so that a folder with blanks in its name cannot start another program.
    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${PROGRAM}"'
SectionEnd

Section "-StartWithWindowsLeftOff"
    ${IfNot} ${SectionIsSelected} ${SectionStartWithWindows}
        Call RemoveOwnStart
    ${EndIf}
SectionEnd

; Ticked as the operator left it for this folder, so that an upgrade keeps it, or when /INICIAR
; asks for it. Again only when the folder page changed the folder: a tick given on the page stays.
Function PresetStartWithWindows
    ${If} $StartPresetFolder == $INSTDIR
        Return
    ${EndIf}
    StrCpy $StartPresetFolder $INSTDIR
    Call StartsThisFolder
    ClearErrors
    ${GetOptions} $CMDLINE "/INICIAR" $1
    ${IfNot} ${Errors}
    ${AndIf} $1 == ""
        StrCpy $0 1
    ${EndIf}
    ${If} $0 = 1
        !insertmacro SelectSection ${SectionStartWithWindows}
    ${Else}
        !insertmacro UnselectSection ${SectionStartWithWindows}
    ${EndIf}
FunctionEnd

; Removes the shortcut $0 when it starts this folder's program: a copy installed in another folder
; since has put its own in its place. Read through the shell's own link object.
Function un.RemoveOwnShortcut
    StrCpy $5 ""
    System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, \
g '{000214F9-0000-0000-C000-000000000046}', *p .r2) i .r3"
    ${If} $3 = 0
        System::Call "$2->0(g '{0000010b-0000-0000-C000-000000000046}', *p .r4) i .r3" ; IPersistFile
        ${If} $3 = 0
            System::Call "$4->5(w r0, i 0) i .r3" ; Load
            ${If} $3 = 0
                System::Call "$2->3(w .r5, i ${NSIS_MAX_STRLEN}, p 0, i 0) i .r3" ; GetPath
            ${EndIf}
            System::Call "$4->2()"
        ${EndIf}
        System::Call "$2->2()"
    ${EndIf}
    ${If} $5 == "$INSTDIR\${PROGRAM}"
        Delete $0
    ${ElseIf} ${FileExists} $0
        DetailPrint "Mantido, pois abre o Tactilumen de outra pasta: $0"
    ${EndIf}
FunctionEnd

Section "Uninstall"
    Call un.RefuseWhileRunning
    ; The entry and the shortcuts are those of the last copy installed, which may be in another folder.
    StrCpy $0 "$SMPROGRAMS\Tactilumen.lnk"
    Call un.RemoveOwnShortcut
    StrCpy $0 "$DESKTOP\Tactilumen.lnk"
    Call un.RemoveOwnShortcut
    Call un.RemoveOwnStart
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${ElseIf} $0 != ""
        DetailPrint "Mantida a entrada nos programas instalados, que é da instalação em $0"
    ${EndIf}
    !insertmacro RemoveProgramFiles
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR" ; only when nothing is left in it

    ${If} ${FileExists} "$INSTDIR\*.*"
        StrCpy $1 "" ; one name a line, for the box
        StrCpy $4 "" ; one line, for the details
        FindFirst $2 $3 "$INSTDIR\*"
        ${DoWhile} $3 != ""
            ${If} $3 != "."
            ${AndIf} $3 != ".."
                StrCpy $1 "$1$\r$\n    $3"
                ${If} $4 == ""
                    StrCpy $4 "$3"
                ${Else}
                    StrCpy $4 "$4, $3"
                ${EndIf}
            ${EndIf}
            FindNext $2 $3
        ${Loop}
        FindClose $2
        DetailPrint "Mantidos em $INSTDIR: $4"
        MessageBox MB_OK|MB_ICONINFORMATION "O Tactilumen foi removido. Estes arquivos não vieram \
do instalador e ficaram em $INSTDIR:$1$\r$\n$\r$\nConfig.cfg guarda as configurações e idbio.csv, \
as leituras." /SD IDOK
    ${EndIf}
SectionEnd
