; Kolra's Windows installer, built by makensis from the cross build (tools/win/pack-installer.sh):
;   makensis -DVERSION=x.y.z -DFILES=<installer_files.nsh> -DICON=<kolra.ico> -DOUT_FILE=<setup.exe>
;            -DSIGN=<sign.sh> kolra.nsi
; It installs for the current user only: no elevation, everything under HKCU and the user's
; local application folder. FILES defines the macros INSTALL_FILES and REMOVE_FILES (the program,
; the DLLs and Qt plugins it loads, kolra.ico). SIGN signs the uninstaller and the installer
; when a certificate is given, and leaves them as they are otherwise.
; A 64-bit installer for a 64-bit program (it also runs where no 32-bit layer is installed).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "${FILES}"
!include "${__FILEDIR__}/stop_client.nsh"

!define CLASSES_KEY "Software\Classes\kolra"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kolra"
!define PUBLISHER "Kolra"

!finalize '"${SIGN}" "%1"' = 0
!uninstfinalize '"${SIGN}" "%1"' = 0

Name "Kolra"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Kolra"
Icon "${ICON}"
UninstallIcon "${ICON}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Kolra"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "Kolra Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) Kolra"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!insertmacro STOP_CLIENT_FUNCTIONS ""
!insertmacro STOP_CLIENT_FUNCTIONS "un."

Section "Kolra"
  ; An upgrade replaces the files of a client that runs from here.
  Call StopClient
  !insertmacro INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Kolra"
  CreateShortcut "$SMPROGRAMS\Kolra\Kolra.lnk" "$INSTDIR\kolra.exe" "" "$INSTDIR\kolra.ico"

  ; kolra:// links open the installed program with the link as its argument.
  WriteRegStr HKCU "${CLASSES_KEY}" "" "URL:Kolra Protocol"
  WriteRegStr HKCU "${CLASSES_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${CLASSES_KEY}\DefaultIcon" "" "$INSTDIR\kolra.ico"
  WriteRegStr HKCU "${CLASSES_KEY}\shell\open\command" "" '"$INSTDIR\kolra.exe" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kolra"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kolra.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; What the installation takes on disk, in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Call un.StopClient
  !insertmacro REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Kolra\Kolra.lnk"
  RMDir "$SMPROGRAMS\Kolra"
  ; The shortcut the program makes at every start, in the Desktop folder of the profile; and one
  ; on the desktop the shell names, where that is another folder.
  Delete "$PROFILE\Desktop\Kolra.lnk"
  Delete "$DESKTOP\Kolra.lnk"

  DeleteRegKey HKCU "${CLASSES_KEY}"
  ; The start-at-logon value the program writes when the user asks for it.
  DeleteRegValue HKCU "${RUN_KEY}" "Kolra"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; What the program leaves in the temporary folder: its debug log, the shortcut's script, the
  ; icon copies, the tunnel configuration folder and the downloaded WireGuard installer. The
  ; settings (settings.json in %APPDATA%\Kolra) stay for a later installation.
  Delete "$TEMP\klro_debug.log"
  Delete "$TEMP\klro_mklink.ps1"
  Delete "$TEMP\klro_icon.ico"
  Delete "$TEMP\klro_icon.png"
  Delete "$TEMP\wireguard-installer.exe"
  RMDir /r "$TEMP\qovn"
SectionEnd
