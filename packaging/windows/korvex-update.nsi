; The Windows installer: the programs into Program Files for every user,
; a Start-menu shortcut and an entry under Apps to uninstall it.
; Built by scripts/package-windows.sh:
;   makensis -DVERSION=2.16.0 -DBINDIR=... -DOUTFILE=... korvex-update.nsi
; A 64-bit installer for the 64-bit programs (it cannot start on 32-bit
; Windows, which they do not support either).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef BINDIR
  !error "BINDIR (the folder with the programs) is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "korvex-update-${VERSION}-windows-x64-setup.exe"
!endif

; HostIsInstalledProgram() reads InstallLocation of this key.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvex Update"

Name "Korvex Update"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Korvex Update"
; An upgrade (winget runs /S alone) goes where the last install went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
; The release signs the uninstaller before it is packed, so that the copy
; written at install time carries the signature.
!ifdef SIGN_UNINSTALLER
  !uninstfinalize '"${SIGN_UNINSTALLER}" "%1"' = 0
!endif
Icon "${ICON}"
UninstallIcon "${ICON}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Korvex Update"
VIAddVersionKey "FileDescription" "Korvex Update installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Korvex"
VIAddVersionKey "LegalCopyright" "Korvex"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\korvex-update.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Korvex Update"
  ; A copy in another folder would keep no uninstall entry, and its
  ; uninstaller would take this one's: it goes first.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ExecWait '"$0\uninstall.exe" /S _?=$0'
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${BINDIR}\korvex-update.exe"
  File "${BINDIR}\korvex-update-cli.exe"
  File "${BINDIR}\korvex-update-station.exe"
  File "${BINDIR}\README.txt"
  File "${BINDIR}\THIRD-PARTY-NOTICES.txt"
!ifdef MAKER_KEY
  ; The maker's public key, which the programs beside it trust.
  SetOutPath "$INSTDIR\keys"
  File "${BINDIR}\keys\${MAKER_KEY}"
  SetOutPath "$INSTDIR"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Korvex Update.lnk" "$INSTDIR\korvex-update.exe"
  CreateShortCut "$SMPROGRAMS\Korvex Update Station.lnk" "$INSTDIR\korvex-update-station.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Korvex Update"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Korvex"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvex-update.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; The entry and the shortcuts are this copy's only when they name its
  ; folder; an older copy elsewhere leaves the live install's alone.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${OrIf} $0 == $INSTDIR
    Delete "$SMPROGRAMS\Korvex Update.lnk"
    Delete "$SMPROGRAMS\Korvex Update Station.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
  Delete "$INSTDIR\korvex-update.exe"
  Delete "$INSTDIR\korvex-update-cli.exe"
  Delete "$INSTDIR\korvex-update-station.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
!ifdef MAKER_KEY
  Delete "$INSTDIR\keys\${MAKER_KEY}"
!endif
  ; Keys put there by hand stay, and their folder with them.
  RMDir "$INSTDIR\keys"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
