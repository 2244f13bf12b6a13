; The Windows installer: a 64-bit, per-machine NSIS installer with the Modern UI.
; The build (CMakeLists.txt beside this file) defines VERSION, APP_EXE, RENDER_EXE, VST3_MODULE,
; CLAP_MODULE, LICENSE_FILE, NOTICES_FILE, MANUAL_HTML, OUTFILE and PRESETS_NSH, the list of
; factory presets and of the manual's figures.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; Source file times would make every build's installer differ.
SetDateSave off
ManifestDPIAware true
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh
!include "${PRESETS_NSH}"

!define PRODUCT "Corvantis"
!define PUBLISHER "Tessel Studios"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Where every Windows VST3 host looks for plug-ins.
!define VST3_BUNDLE "$COMMONFILES64\VST3\${PRODUCT}.vst3"
; And where CLAP hosts look.
!define CLAP_FOLDER "$COMMONFILES64\CLAP"
; The factory presets, for all users (the shell folders' "all" context): the
; app's in the public Documents, where "Load a saved state..." opens first, and
; the VST3 ones in the shared factory folder that VST3 hosts search
; (C:\ProgramData\VST3 Presets).
!define APP_PRESETS "$DOCUMENTS\${PRODUCT}\Presets"
!define VST3_PRESETS "$APPDATA\VST3 Presets\${PUBLISHER}\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PUBLISHER}\${PRODUCT}"
; An upgrade goes where the installed version is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}; free software under the GPL-3.0-or-later"

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

; The licence, the notices, the manual and the uninstaller come with every choice. An
; earlier install in another folder is removed first, so that one install
; and one entry remain.
Section "-Common"
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} $0 != $INSTDIR
    ${AndIf} ${FileExists} "$0\Uninstall.exe"
        ExecWait '"$0\Uninstall.exe" /S _?=$0'
        Delete "$0\Uninstall.exe"
        RMDir "$0"
        RMDir "$PROGRAMFILES64\${PUBLISHER}"
    ${EndIf}

    SetOutPath "$INSTDIR"
    File "/oname=LICENSE.txt" "${LICENSE_FILE}"
    File "/oname=THIRD-PARTY-NOTICES.txt" "${NOTICES_FILE}"
    File "/oname=manual.html" "${MANUAL_HTML}"
    SetOutPath "$INSTDIR\manual"
    !insertmacro INSTALL_MANUAL_FIGURES
    WriteUninstaller "$INSTDIR\Uninstall.exe"
SectionEnd

Section "Corvantis application" SectionApp
    SetOutPath "$INSTDIR"
    File "${APP_EXE}"
    File "${RENDER_EXE}"
    SetOutPath "${APP_PRESETS}"
    !insertmacro INSTALL_STATE_PRESETS
SectionEnd

Section "VST3 plug-in" SectionVst3
    SetOutPath "${VST3_BUNDLE}\Contents\x86_64-win"
    File "${VST3_MODULE}"
    SetOutPath "${VST3_PRESETS}"
    !insertmacro INSTALL_VST3_PRESETS
SectionEnd

Section "CLAP plug-in" SectionClap
    SetOutPath "${CLAP_FOLDER}"
    File "${CLAP_MODULE}"
SectionEnd

Section "Start menu shortcut" SectionShortcut
    ${If} ${FileExists} "$INSTDIR\${PRODUCT}.exe"
        SetOutPath "$INSTDIR"
        CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe"
    ${EndIf}
    CreateShortcut "$SMPROGRAMS\${PRODUCT} Manual.lnk" "$INSTDIR\manual.html"
SectionEnd

; The one entry in "Apps & features", in the 64-bit view; written again on
; every install, so an upgrade keeps one entry.
Section "-Register"
    SectionGetSize ${SectionApp} $1
    SectionGetSize ${SectionVst3} $2
    SectionGetSize ${SectionClap} $3
    IntOp $0 0 + 0
    ${If} ${SectionIsSelected} ${SectionApp}
        IntOp $0 $0 + $1
    ${EndIf}
    ${If} ${SectionIsSelected} ${SectionVst3}
        IntOp $0 $0 + $2
    ${EndIf}
    ${If} ${SectionIsSelected} ${SectionClap}
        IntOp $0 $0 + $3
    ${EndIf}

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes exactly what an install can put there, file by file; the folders only
; when they are left empty. The user's settings in %APPDATA%\Corvantis stay.
Section "Uninstall"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${PRODUCT} Manual.lnk"

    Delete "${VST3_BUNDLE}\Contents\x86_64-win\${PRODUCT}.vst3"
    RMDir "${VST3_BUNDLE}\Contents\x86_64-win"
    RMDir "${VST3_BUNDLE}\Contents"
    RMDir "${VST3_BUNDLE}"
    !insertmacro DELETE_VST3_PRESETS "${VST3_PRESETS}"
    RMDir "${VST3_PRESETS}"
    RMDir "$APPDATA\VST3 Presets\${PUBLISHER}"
    RMDir "$APPDATA\VST3 Presets"

    Delete "${CLAP_FOLDER}\${PRODUCT}.clap"
    RMDir "${CLAP_FOLDER}"

    !insertmacro DELETE_STATE_PRESETS "${APP_PRESETS}"
    RMDir "${APP_PRESETS}"
    RMDir "$DOCUMENTS\${PRODUCT}"

    Delete "$INSTDIR\${PRODUCT}.exe"
    Delete "$INSTDIR\corvantis-render.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
    Delete "$INSTDIR\manual.html"
    !insertmacro DELETE_MANUAL_FIGURES "$INSTDIR\manual"
    RMDir "$INSTDIR\manual"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    RMDir "$PROGRAMFILES64\${PUBLISHER}"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
