; The Windows installer of Zorvan Exchange: a per-user setup (no administrator
; rights) that makes sure the Microsoft Edge WebView2 runtime is there.
;
; Made by scripts/package-windows.sh, which passes:
;   PRODUCT_NSH   the build's product.nsh (PRODUCT_VERSION, from the build files)
;   STAGE_DIR     the folder holding zorvan-exchange.exe and WebView2Loader.dll
;   ICON_FILE     the application icon
;   OUT_FILE      the installer to write
;   BOOTSTRAPPER  (optional) the Evergreen WebView2 bootstrapper to carry
;   UNINSTALLER_SIGN (optional) a command that signs the uninstaller ("%1")
;
; Exit codes (also in silent mode, /S):
;   0   installed
;   1   cancelled by the user
;   2   stopped by an error of the installer itself (NSIS's own code)
;   10  the WebView2 runtime is missing and this package carries no bootstrapper
;   11  the WebView2 runtime is still missing after its bootstrapper ran
;   12  Zorvan Exchange is running (nothing was changed)
;   13  Windows is older than Windows 10 version 1607
;
; /WAITPID=<process id> (used by the shell's own update at its end): waits up
; to two minutes for that process to end before anything else, so that the
; shell that started this setup has let go of its files first.

Unicode true
Target amd64-unicode
ManifestSupportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "${PRODUCT_NSH}"
!include MUI2.nsh
!include LogicLib.nsh
!include nsDialogs.nsh
!include WinVer.nsh
!include FileFunc.nsh

!define PRODUCT_NAME "Zorvan Exchange"
!define PUBLISHER "Zorvan Exchange"
!define APP_ID "exchange.zorvan.desktop"
!define EXE_NAME "zorvan-exchange.exe"
!define SCHEME "zorvan"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
; The trader's data, in two folders named after the application ID: the
; settings (popouts.json, prefs.json) in the roaming application data, and the
; web view's browser profile (cookies, so the sign-in) in the local one, which
; never roams.
!define DATA_DIR "$APPDATA\${APP_ID}"
!define PROFILE_DIR "$LOCALAPPDATA\${APP_ID}"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

!define EXIT_NO_RUNTIME 10
!define EXIT_RUNTIME_NOT_INSTALLED 11
!define EXIT_RUNNING 12
!define EXIT_OLD_WINDOWS 13

!ifdef UNINSTALLER_SIGN
  !uninstfinalize '${UNINSTALLER_SIGN}' = 0
!endif

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An upgrade goes where the installed version is, unless /D says otherwise.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION}"

VIProductVersion "${PRODUCT_VERSION}.0"
VIFileVersion "${PRODUCT_VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (C) ${PUBLISHER}"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var RemoveData
Var RemoveDataBox

; ------------------------------------------------------------------ shared checks

; Pushes 1 when the WebView2 runtime is installed for the machine or for this
; user: the pv value of its client key is there and neither empty nor 0.0.0.0.
!macro RUNTIME_INSTALLED un
Function ${un}RuntimeInstalled
  Push $0
  Push $1
  StrCpy $1 0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $1 1
  ${EndIf}
  ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $1 1
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
FunctionEnd
!macroend

; Pushes 1 while a shell of this user runs: it holds the named mutex
; Local\<application id>-<user SID> for its whole run.
!macro SHELL_RUNNING un
Function ${un}ShellRunning
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 0
  System::Call 'kernel32::GetCurrentProcess() p .r0'
  System::Call 'advapi32::OpenProcessToken(p r0, i 0x8, *p .r1) i .r2'
  ${If} $2 <> 0
    System::Call 'advapi32::GetTokenInformation(p r1, i 1, p 0, i 0, *i .r2)'
    System::Alloc $2
    Pop $3
    System::Call 'advapi32::GetTokenInformation(p r1, i 1, p r3, i r2, *i .r2) i .r0'
    ${If} $0 <> 0
      ; TOKEN_USER starts with the SID's address.
      System::Call '*$3(p .r0)'
      System::Call 'advapi32::ConvertSidToStringSidW(p r0, *p .r2) i .r0'
      ${If} $0 <> 0
        System::Call '*$2(&w256 .r0)'
        System::Call 'kernel32::LocalFree(p r2)'
        ; SYNCHRONIZE access is enough to see the claim.
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\${APP_ID}-$0") p .r0'
        ${If} $0 P<> 0
          StrCpy $4 1
          System::Call 'kernel32::CloseHandle(p r0)'
        ${EndIf}
      ${EndIf}
    ${EndIf}
    System::Free $3
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend

; Waits until no shell runs, asking the user to close it; in silent mode, or
; when the user cancels, ends with EXIT_RUNNING before anything is changed.
!macro WAIT_FOR_SHELL un
Function ${un}WaitForShell
  ${Do}
    Call ${un}ShellRunning
    Pop $0
    ${If} $0 = 0
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT_NAME} is running. Close it, then choose Retry." /SD IDCANCEL IDRETRY retry
    SetErrorLevel ${EXIT_RUNNING}
    Quit
    retry:
  ${Loop}
FunctionEnd
!macroend

!insertmacro RUNTIME_INSTALLED ""
!insertmacro SHELL_RUNNING ""
!insertmacro SHELL_RUNNING "un."
!insertmacro WAIT_FOR_SHELL ""
!insertmacro WAIT_FOR_SHELL "un."

; Gives the shortcut $0 the application user model ID $1, so that pins,
; taskbar grouping and notifications of the shell's windows belong to it.
; Pushes the result (0 when set).
Function SetShortcutAppId
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $9
  StrCpy $2 0
  StrCpy $3 0
  StrCpy $4 0
  ; CLSID_ShellLink, IID_IShellLinkW
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, \
    g "{000214F9-0000-0000-C000-000000000046}", *p .r2) i .r9'
  ${If} $9 = 0
    ; IUnknown::QueryInterface for IPersistFile; IPersistFile::Load read-write
    System::Call '$2->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r3) i .r9'
    ${If} $9 = 0
      System::Call '$3->5(w r0, i 2) i .r9'
    ${EndIf}
    ${If} $9 = 0
      ; IPropertyStore
      System::Call '$2->0(g "{886d8eeb-8cf2-4446-8d02-cdba1dbdcf99}", *p .r4) i .r9'
    ${EndIf}
    ${If} $9 = 0
      ; PKEY_AppUserModel_ID and a PROPVARIANT of type VT_LPWSTR
      System::Call '*(g "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r5'
      System::Call '*(&w128 r1) p .r7'
      System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r7, p 0) p .r6'
      System::Call '$4->6(p r5, p r6) i .r9'
      ${If} $9 = 0
        System::Call '$4->7() i .r9'
      ${EndIf}
      ${If} $9 = 0
        System::Call '$3->6(p 0, i 1) i .r9'
      ${EndIf}
      System::Free $5
      System::Free $6
      System::Free $7
    ${EndIf}
    ${If} $4 P<> 0
      System::Call '$4->2()'
    ${EndIf}
    ${If} $3 P<> 0
      System::Call '$3->2()'
    ${EndIf}
    System::Call '$2->2()'
  ${EndIf}
  StrCpy $0 $9
  Pop $9
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Push $0
FunctionEnd

; ------------------------------------------------------------------ install

; With /WAITPID=<id>, waits (at most two minutes) until that process has ended.
Function WaitForStarter
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/WAITPID=" $1
  ${IfNot} ${Errors}
  ${AndIf} $1 != ""
    ; SYNCHRONIZE access is enough to wait; a process gone already opens none.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $1) p .r2'
    ${If} $2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i 120000) i .r3'
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
  ${EndIf}
FunctionEnd

Function .onInit
  ${IfNot} ${AtLeastWin10}
  ${OrIfNot} ${AtLeastBuild} 14393
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} needs Windows 10 version 1607 or later." /SD IDOK
    SetErrorLevel ${EXIT_OLD_WINDOWS}
    Quit
  ${EndIf}
!ifndef BOOTSTRAPPER
  Call RuntimeInstalled
  Pop $0
  ${If} $0 = 0
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} needs the Microsoft Edge WebView2 Runtime, which is not \
      installed on this computer.$\r$\n$\r$\nInstall it from ${WEBVIEW2_URL} (the Evergreen Bootstrapper), \
      then run this setup again." /SD IDOK
    SetErrorLevel ${EXIT_NO_RUNTIME}
    Quit
  ${EndIf}
!endif
FunctionEnd

Section "Install"
  Call WaitForStarter
  Call WaitForShell

!ifdef BOOTSTRAPPER
  Call RuntimeInstalled
  Pop $0
  ${If} $0 = 0
    DetailPrint "Installing the Microsoft Edge WebView2 Runtime..."
    InitPluginsDir
    File "/oname=$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" "${BOOTSTRAPPER}"
    ExecWait '"$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" /silent /install' $1
    Delete "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"
    Call RuntimeInstalled
    Pop $0
    ${If} $0 = 0
      MessageBox MB_OK|MB_ICONSTOP "The Microsoft Edge WebView2 Runtime could not be installed (setup ended with \
        $1).$\r$\n$\r$\nInstall it from ${WEBVIEW2_URL}, then run this setup again." /SD IDOK
      SetErrorLevel ${EXIT_RUNTIME_NOT_INSTALLED}
      Quit
    ${EndIf}
  ${EndIf}
!endif

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${STAGE_DIR}\${EXE_NAME}"
  File "${STAGE_DIR}\WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "${SHORTCUT}" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0
  StrCpy $0 "${SHORTCUT}"
  StrCpy $1 "${APP_ID}"
  Call SetShortcutAppId
  Pop $0
  ${If} $0 <> 0
    DetailPrint "The shortcut's application ID could not be set ($0)."
  ${EndIf}

  ; The zorvan scheme, as the shell itself registers it.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${SCHEME}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE_NAME}" "%1"'

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; ------------------------------------------------------------------ uninstall

Function un.onInit
  StrCpy $RemoveData 0
FunctionEnd

Function un.DataPage
  !insertmacro MUI_HEADER_TEXT "Your data" "Choose whether to keep your settings and sign-in data."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "Your window layout, preferences and sign-in data are kept unless you tick \
    the box below."
  Pop $0
  ${NSD_CreateCheckbox} 0 30u 100% 12u "&Also remove my settings and sign-in data"
  Pop $RemoveDataBox
  ${If} $RemoveData = 1
    ${NSD_Check} $RemoveDataBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $RemoveDataBox $RemoveData
  ${If} $RemoveData <> ${BST_CHECKED}
    StrCpy $RemoveData 0
  ${Else}
    StrCpy $RemoveData 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.WaitForShell

  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an emptied folder goes: the user may have chosen one holding more.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"

  ; The scheme goes only while it still opens this installation.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${EXE_NAME}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  ${If} $RemoveData = 1
    RMDir /r "${DATA_DIR}"
    RMDir /r "${PROFILE_DIR}"
  ${EndIf}
  ; Last: while the entry is there, the uninstall can be run again.
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
