; The Kolra tunnel service, KolraTunnel: kolra-tunneld.exe as a Windows service under LocalSystem,
; started with the system and again after a crash. Its program path is quoted, so that no
; "C:\Program.exe" could stand in for it.
; !insertmacro SERVICE_FUNCTIONS "" (installer) or "un." (uninstaller) defines
; <prefix>StopService, which stops it and waits until it has (it takes its tunnels down as it
; stops); the installer's InstallService (re)creates it for $INSTDIR and starts it, and the
; uninstaller's RemoveService removes what a killed service left, then the service.

!define SERVICE "KolraTunnel"
!define SC '"$SYSDIR\sc.exe"'
; How long a stopping service may take its tunnels down, in half seconds.
!define STOP_WAITS 120

${StrStr}
${UnStrStr}

!macro SERVICE_FUNCTIONS PREFIX

; $R0: 1 while the service is installed and not stopped, else 0.
Function ${PREFIX}ServiceRunning
  Push $0
  Push $1
  StrCpy $R0 0
  nsExec::ExecToStack '${SC} query ${SERVICE}'
  Pop $0
  Pop $1
  ${If} $0 == 0
    !if "${PREFIX}" == "un."
      ${UnStrStr} $0 $1 "STOPPED"
    !else
      ${StrStr} $0 $1 "STOPPED"
    !endif
    ${If} $0 == ""
      StrCpy $R0 1
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Function ${PREFIX}StopService
  Push $0
  Push $1
  Push $R0
  nsExec::Exec '${SC} stop ${SERVICE}'
  Pop $0
  StrCpy $1 0
  ${Do}
    Call ${PREFIX}ServiceRunning
    ${If} $R0 = 0
    ${OrIf} $1 >= ${STOP_WAITS}
      ${Break}
    ${EndIf}
    Sleep 500
    IntOp $1 $1 + 1
  ${Loop}
  Pop $R0
  Pop $1
  Pop $0
FunctionEnd

!macroend

Function InstallService
  Push $0
  Push $1
  ; A service of an earlier installation may name another folder: it is made anew.
  nsExec::Exec '${SC} delete ${SERVICE}'
  Pop $0
  StrCpy $1 0
  ${Do}
    nsExec::Exec '${SC} create ${SERVICE} binPath= "\"$INSTDIR\kolra-tunneld.exe\"" start= auto obj= LocalSystem DisplayName= "Kolra Tunnel Service"'
    Pop $0
    ; 1072: the old service goes once the last handle to it closes.
    ${If} $0 <> 1072
    ${OrIf} $1 >= 20
      ${Break}
    ${EndIf}
    Sleep 500
    IntOp $1 $1 + 1
  ${Loop}
  ${If} $0 <> 0
    MessageBox MB_OK|MB_ICONSTOP "The Kolra tunnel service could not be installed (sc create: $0)." /SD IDOK
    Abort "The Kolra tunnel service could not be installed."
  ${EndIf}
  nsExec::Exec '${SC} description ${SERVICE} "Brings Kolra$\'s WireGuard tunnels up and down for the users of this computer."'
  Pop $0
  nsExec::Exec '${SC} failure ${SERVICE} reset= 86400 actions= restart/5000/restart/5000//'
  Pop $0
  nsExec::Exec '${SC} start ${SERVICE}'
  Pop $0
  Pop $1
  Pop $0
FunctionEnd

Function un.RemoveService
  Push $0
  Call un.StopService
  ; What a killed service left standing: the tunnels of its record go before the service does.
  nsExec::Exec '"$INSTDIR\kolra-tunneld.exe" --sweep'
  Pop $0
  nsExec::Exec '${SC} delete ${SERVICE}'
  Pop $0
  Pop $0
FunctionEnd
