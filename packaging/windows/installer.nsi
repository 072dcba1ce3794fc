; The Windows installer: per user, no administrator rights, upgraded in place.
; makensis -DFIRMWARE=2.10.4 -DPROGRAM_VERSION=1.0.0 -DSTAGE=dir -DREMOVE=remove.nsh
;          -DSIZE_KB=n -DOUTFILE=setup.exe installer.nsi
;   STAGE   what is installed, exactly (never RADIO.INI: the program makes it, and a shop's stays)
;   REMOVE  Delete and RMDir lines for STAGE's files, deepest first; the uninstaller runs them
; Silent exit codes beside NSIS's own (0 done, 1 cancelled, 2 aborted): 3 the updater is running.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifdef SIGN_UNINSTALLER
  !include "${SIGN_UNINSTALLER}"
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define PRODUCT "Tavro updater"
!define PUBLISHER "Corvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavroUpdater"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define EXIT_RUNNING 3

Name "${PRODUCT} (firmware ${FIRMWARE})"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An installed version is upgraded where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${PROGRAM_VERSION}"

VIProductVersion "${PROGRAM_VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${PROGRAM_VERSION} with firmware ${FIRMWARE}"
VIAddVersionKey "FileVersion" "${PROGRAM_VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup, firmware ${FIRMWARE}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!define MUI_ICON "${STAGE}/tavro-updater.ico"
!define MUI_UNICON "${STAGE}/tavro-updater.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tavro-updater.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running program keeps its file: Windows lets nobody open it for writing, so that is the test.
Var Running
!macro FindRunningProgram name
  ${If} $Running == ""
  ${AndIf} ${FileExists} "$INSTDIR\${name}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${name}" a
    ${If} ${Errors}
      StrCpy $Running "${name}"
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
!macroend
!macro FindRunning
  StrCpy $Running ""
  !insertmacro FindRunningProgram "tavro-updater.exe"
  !insertmacro FindRunningProgram "tavro-flash.exe"
!macroend

!macro AskToClose
  ${Do}
    !insertmacro FindRunning
    ${If} $Running == ""
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      SetErrorLevel ${EXIT_RUNNING}
      Quit
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$Running is running from $INSTDIR.$\r$\n$\r$\nClose it (a radio being written must finish first), then choose Retry." IDCANCEL`
      SetErrorLevel ${EXIT_RUNNING}
      Quit
    ${EndIf}
  ${Loop}
!macroend

Section "Install"
  SetShellVarContext current
  !insertmacro AskToClose
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\tavro-updater.exe" "" "$INSTDIR\tavro-updater.ico" 0 \
    SW_SHOWNORMAL "" "Write Tavro firmware ${FIRMWARE} into a Corvane Tavro radio"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (firmware ${FIRMWARE})"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${FIRMWARE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Comments" "Updater ${PROGRAM_VERSION}, carrying Tavro firmware ${FIRMWARE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tavro-updater.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Var RecordFile
Section "Uninstall"
  !insertmacro AskToClose
  !include "${REMOVE}"
  Delete "$INSTDIR\uninstall.exe"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The shop's record is never removed: it is the shop's, wherever it lies.
  ClearErrors
  ReadINIStr $RecordFile "$INSTDIR\RADIO.INI" "Record" "File"
  ${If} $RecordFile == ""
    StrCpy $RecordFile "$APPDATA\Corvane VHF transceiver\history.jsonl"
  ${Else}
    ${WordFind} $RecordFile " ;" "+1{" $RecordFile
    StrCpy $RecordFile "$RecordFile (named in RADIO.INI)"
  ${EndIf}
  ; RADIO.INI holds the shop's port and record settings: removed only when asked.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    Delete "$INSTDIR\RADIO.INI"
  ${ElseIf} ${FileExists} "$INSTDIR\RADIO.INI"
    ${If} ${Cmd} `MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Remove the settings too (RADIO.INI: the port and the record's settings)?$\r$\n$\r$\nKeep them to use them again after installing another version." /SD IDNO IDYES`
      Delete "$INSTDIR\RADIO.INI"
    ${EndIf}
  ${EndIf}
  RMDir "$INSTDIR"

  StrCpy $0 "Kept the shop's record: $RecordFile."
  ${If} ${FileExists} "$INSTDIR\RADIO.INI"
    StrCpy $0 "$0$\r$\nKept the settings: $INSTDIR\RADIO.INI."
  ${EndIf}
  DetailPrint "$0"
  MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} is removed.$\r$\n$\r$\n$0" /SD IDOK
SectionEnd
