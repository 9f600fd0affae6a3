; The QEN installer: a per-user install into %LOCALAPPDATA%\Programs\QEN without administrator
; rights, a Start menu entry, and an uninstaller with its entry under the user's Apps.
;   makensis -DQEN_VERSION=1.0.0 -DQEN_EXE=path\qen.exe -DQEN_ICON=qen.ico -DQEN_OUTFILE=qen-1.0.0-setup.exe qen.nsi
; Silent: setup.exe /S [/START] [/D=folder]  (/START starts the program when done; /D= comes last)
; Uninstall silently: uninstall.exe /S [/REMOVEDATA]  (the user's data stays unless asked)

Unicode true
; Debian's Wine has no 32-bit part, and every Windows that runs QEN is 64-bit.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define PRODUCT "QEN"
!define IDENTIFIER "app.tavu.qen.desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The running program's hand-over window (src/platform_win32/single_instance.cpp): a WM_CLOSE to it
; ends the program.
!define HAND_OVER_CLASS "${IDENTIFIER}.hand-over"

Name "${PRODUCT}"
OutFile "${QEN_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${QEN_VERSION}"

VIProductVersion "${QEN_VERSION}.0"
VIFileVersion "${QEN_VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "tavu"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${QEN_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${QEN_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "© tavu"

!define MUI_ICON "${QEN_ICON}"
!define MUI_UNICON "${QEN_ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\qen.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"

LangString Running ${LANG_ENGLISH} "QEN is running. Close it and go on?"
LangString Running ${LANG_GERMAN} "QEN läuft. Beenden und fortfahren?"
LangString NotClosed ${LANG_ENGLISH} "QEN did not close. Close it, then start this program again."
LangString NotClosed ${LANG_GERMAN} "QEN wurde nicht beendet. Beenden Sie es und starten Sie dieses Programm dann erneut."
LangString RemoveData ${LANG_ENGLISH} "Also remove your QEN data (server setting, web apps, document copies)?"
LangString RemoveData ${LANG_GERMAN} "Auch Ihre QEN-Daten entfernen (Server-Einstellung, Web-Apps, Dokumentkopien)?"

; Asks a running QEN to close and waits until its program file is free (the process may hold it a
; moment after its window went). Silent: closes it without asking. Gives up after about 15 s.
!macro CLOSE_RUNNING prefix
Function ${prefix}CloseRunning
  StrCpy $1 0
  asked:
    ; HWND_MESSAGE (-3): the hand-over window is a message-only window.
    System::Call 'user32::FindWindowExW(p -3, p 0, w "${HAND_OVER_CLASS}", p 0) p .r0'
    ${If} $0 P<> 0
      ${If} $1 = 0
        MessageBox MB_OKCANCEL|MB_ICONINFORMATION "$(Running)" /SD IDOK IDOK +2
        Abort
      ${EndIf}
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    ${ElseIf} ${FileExists} "$INSTDIR\qen.exe"
      ClearErrors
      ; Renaming fails while the program still runs from the file.
      Rename "$INSTDIR\qen.exe" "$INSTDIR\qen.exe.closing"
      ${IfNot} ${Errors}
        Rename "$INSTDIR\qen.exe.closing" "$INSTDIR\qen.exe"
        Return
      ${EndIf}
    ${Else}
      Return
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 150
      MessageBox MB_OK|MB_ICONSTOP "$(NotClosed)" /SD IDOK
      Abort
    ${EndIf}
    Sleep 100
    Goto asked
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING ""
!insertmacro CLOSE_RUNNING "un."

Function .onInit
  SetShellVarContext current
FunctionEnd

Section
  SetShellVarContext current
  Call CloseRunning
  SetOutPath "$INSTDIR"
  File "/oname=qen.exe" "${QEN_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\qen.exe" "" "$INSTDIR\qen.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${QEN_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "tavu"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qen.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The updater's start: the program comes back once it is replaced.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/START" $1
  ${IfNot} ${Errors}
    Exec '"$INSTDIR\qen.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.CloseRunning
  Delete "$INSTDIR\qen.exe"
  ; Installers an update left behind (the updater's package files).
  Delete "$INSTDIR\.qen.exe.update-*"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The user's data (the server setting, web apps, document copies) stays unless asked for.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION "$(RemoveData)" /SD IDNO IDYES remove
    Goto done
  ${EndIf}
  remove:
  RMDir /r "$APPDATA\${IDENTIFIER}"
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  done:
SectionEnd
