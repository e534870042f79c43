; The per-user installer of Tactilumen: no administrator rights, since the program keeps Config.cfg
; and idbio.csv beside itself and so must live in a folder its user can write.
; makensis -INPUTCHARSET UTF8 -DVERSION=1.0 -DFILE_VERSION=1.0.0.0 -DFILES=files.nsh -DICON=x.ico
;          -DOUTFILE=setup.exe Tactilumen.nsi
; FILES defines the macros InstallProgramFiles and RemoveProgramFiles: the release's files, the
; only ones the uninstaller removes. Whatever else is in the folder (the settings, the readings,
; the reader vendor's libcidbio.dll) is the operator's and is never touched.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include "${FILES}"

!define PROGRAM "VclTactilumen.exe"
!define UNINSTALLER "Desinstalar.exe"
!define PUBLISHER "Tactilumen Sistemas"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tactilumen"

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

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "O Tactilumen foi instalado em $INSTDIR.$\r$\n$\r$\nPara usar o leitor, \
copie para essa pasta a biblioteca de 64 bits do fabricante do leitor, libcidbio.dll. Sem ela, o \
programa abre e avisa que não encontrou a biblioteca do leitor."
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

Section "Tactilumen" SectionProgram
    SectionIn RO
    Call RefuseWhileRunning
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

Section "Uninstall"
    Call un.RefuseWhileRunning
    !insertmacro RemoveProgramFiles
    Delete "$INSTDIR\${UNINSTALLER}"
    Delete "$SMPROGRAMS\Tactilumen.lnk"
    Delete "$DESKTOP\Tactilumen.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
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
