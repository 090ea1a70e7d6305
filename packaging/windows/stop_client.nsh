; Stopping the client that runs from $INSTDIR, before its files are replaced or removed.
; !insertmacro STOP_CLIENT_FUNCTIONS "" (installer) or "un." (uninstaller) defines
; <prefix>FindClient and <prefix>StopClient.
;
; StopClient asks the user to quit a running client from its tray menu (an orderly quit takes
; its tunnel down); Ignore, and a silent run, end the process instead. A client this user may
; not end (one running elevated) is left to the user: Retry looks again, Cancel gives up and
; the setup ends with an error.

!define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
!define PROCESS_TERMINATE_AND_SYNCHRONIZE 0x100001
!define PROCESS_LIST_BYTES 16384

!macro STOP_CLIENT_FUNCTIONS PREFIX

; $R0: the id of a process whose program is $INSTDIR\kolra.exe, or 0.
Function ${PREFIX}FindClient
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $R0 0
  System::Alloc ${PROCESS_LIST_BYTES}
  Pop $0
  System::Call "kernel32::K32EnumProcesses(p r0, i ${PROCESS_LIST_BYTES}, *i .r1) i .r2"
  StrCpy $3 0
  ${If} $2 <> 0
    ${DoWhile} $3 < $1
      IntPtrOp $4 $0 + $3
      System::Call "*$4(i .r5)"
      System::Call "kernel32::OpenProcess(i ${PROCESS_QUERY_LIMITED_INFORMATION}, i 0, i r5) p .r4"
      ${If} $4 P<> 0
        System::Call "kernel32::QueryFullProcessImageNameW(p r4, i 0, w .r2, *i ${NSIS_MAX_STRLEN}) i"
        System::Call "kernel32::CloseHandle(p r4)"
        ${If} $2 == "$INSTDIR\kolra.exe"
          StrCpy $R0 $5
          ${Break}
        ${EndIf}
      ${EndIf}
      IntOp $3 $3 + 4
    ${Loop}
  ${EndIf}
  System::Free $0
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function ${PREFIX}StopClient
  Push $0
  Push $R0
  ${Do}
    Call ${PREFIX}FindClient
    ${If} $R0 = 0
      ${Break}
    ${EndIf}
    MessageBox MB_ABORTRETRYIGNORE|MB_ICONEXCLAMATION \
      "Kolra is running. Quit it from its tray menu, then choose Retry; Ignore ends it now." \
      /SD IDIGNORE IDRETRY next IDIGNORE end
    Abort "Kolra is still running."
    end:
    System::Call "kernel32::OpenProcess(i ${PROCESS_TERMINATE_AND_SYNCHRONIZE}, i 0, i R0) p .r0"
    ${If} $0 P<> 0
      System::Call "kernel32::TerminateProcess(p r0, i 1) i"
      System::Call "kernel32::WaitForSingleObject(p r0, i 10000) i"
      System::Call "kernel32::CloseHandle(p r0)"
    ${EndIf}
    Call ${PREFIX}FindClient
    ${If} $R0 <> 0
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "Kolra is still running and cannot be ended by this setup. Quit it from its tray menu, then choose Retry." \
        /SD IDCANCEL IDRETRY next
      Abort "Kolra is still running."
    ${EndIf}
    next:
  ${Loop}
  Pop $R0
  Pop $0
FunctionEnd

!macroend
