; Kolra's Windows installer, built by makensis from the cross build (tools/win/pack-installer.sh):
;   makensis -DVERSION=x.y.z -DFILES=<installer_files.nsh> -DICON=<kolra.ico> -DOUT_FILE=<setup.exe>
;            -DSIGN=<sign.sh> kolra.nsi
; It installs for every user of the machine, with one elevation prompt: the program in Program
; Files, its Start-menu entry for all users, the kolra:// scheme and the Uninstall entry under
; HKLM, and the Kolra tunnel service (service.nsh), which lets the client run without
; administrator rights. A per-user installation of an earlier version is removed by its own
; uninstaller first. FILES defines the macros INSTALL_FILES and REMOVE_FILES (the program, the
; tunnel service, the DLLs and Qt plugins they load, kolra.ico). SIGN signs the uninstaller and
; the installer when a certificate is given, and leaves them as they are otherwise.
; A 64-bit installer for a 64-bit program (it also runs where no 32-bit layer is installed).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
!include "${FILES}"
!include "${__FILEDIR__}/stop_client.nsh"
!include "${__FILEDIR__}/service.nsh"

!define CLASSES_KEY "Software\Classes\kolra"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kolra"
!define PUBLISHER "Kolra"

!finalize '"${SIGN}" "%1"' = 0
!uninstfinalize '"${SIGN}" "%1"' = 0

Name "Kolra"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Kolra"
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
!insertmacro SERVICE_FUNCTIONS ""
!insertmacro SERVICE_FUNCTIONS "un."

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

; An earlier version installed Kolra for one user, under HKCU and the user's own folder; its own
; uninstaller removes it, so that one Kolra remains.
Function RemovePerUserKolra
  Push $0
  Push $1
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    ${If} $1 == 0
      Delete "$0\uninstall.exe"
      RMDir "$0"
      DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Section "Kolra"
  ; An upgrade replaces the files of a client and a service that run from here.
  Call StopClient
  Call StopService
  Call RemovePerUserKolra
  !insertmacro INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  Call InstallService

  CreateDirectory "$SMPROGRAMS\Kolra"
  CreateShortcut "$SMPROGRAMS\Kolra\Kolra.lnk" "$INSTDIR\kolra.exe" "" "$INSTDIR\kolra.ico"

  ; kolra:// links open the installed program with the link as its argument.
  WriteRegStr HKLM "${CLASSES_KEY}" "" "URL:Kolra Protocol"
  WriteRegStr HKLM "${CLASSES_KEY}" "URL Protocol" ""
  WriteRegStr HKLM "${CLASSES_KEY}\DefaultIcon" "" "$INSTDIR\kolra.ico"
  WriteRegStr HKLM "${CLASSES_KEY}\shell\open\command" "" '"$INSTDIR\kolra.exe" "%1"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kolra"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kolra.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; What the installation takes on disk, in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Call un.StopClient
  Call un.RemoveService
  !insertmacro REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  ; The service's own folder: its tunnels' configurations, its log, the installer it fetched.
  RMDir /r "$INSTDIR\Data"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Kolra\Kolra.lnk"
  RMDir "$SMPROGRAMS\Kolra"
  DeleteRegKey HKLM "${CLASSES_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; What the program keeps for the user who uninstalls: the shortcut it makes at every start, in
  ; the Desktop folder of the profile and on the desktop the shell names, where that is another
  ; folder; the start-at-logon value it writes when the user asks for it.
  SetShellVarContext current
  Delete "$PROFILE\Desktop\Kolra.lnk"
  Delete "$DESKTOP\Kolra.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Kolra"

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
