; Kolra's Windows installer, built by makensis from the cross build (cmake/windows_installer.cmake):
;   makensis -DVERSION=x.y.z -DBUILD_DIR=<build-windows> -DFILES=<installer_files.nsh> kolra.nsi
; It installs for the current user only: no elevation, everything under HKCU and the user's
; local application folder. FILES defines the macros INSTALL_FILES and REMOVE_FILES (the program,
; the DLLs and Qt plugins it loads, kolra.ico).
; A 64-bit installer for a 64-bit program (it also runs where no 32-bit layer is installed).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define CLASSES_KEY "Software\Classes\kolra"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kolra"

!include "${FILES}"

Name "Kolra"
OutFile "${BUILD_DIR}/Kolra-${VERSION}-setup.exe"
InstallDir "$LOCALAPPDATA\Programs\Kolra"
Icon "${BUILD_DIR}/kolra.ico"
UninstallIcon "${BUILD_DIR}/kolra.ico"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Kolra"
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
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !insertmacro REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Kolra\Kolra.lnk"
  RMDir "$SMPROGRAMS\Kolra"

  DeleteRegKey HKCU "${CLASSES_KEY}"
  ; The start-at-logon value the program writes when the user asks for it.
  DeleteRegValue HKCU "${RUN_KEY}" "Kolra"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
