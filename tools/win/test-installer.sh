#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own: a silent install puts the program, its
# Start-menu entry and the kolra:// scheme in place; the installed program opens its window; a
# kolra:// link opened through the registered command reaches it; a silent uninstall leaves no
# file and no key, and takes the start-at-logon value with it.
# Usage: test-installer.sh INSTALLER BUILD_DIR   (on a display: xvfb-run -a test-installer.sh ...)
set -euo pipefail
installer=$1 build=$2
export WINEPREFIX=$build/wineprefix-installer WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
profile=$WINEPREFIX/drive_c/users/$(id -un)
instdir=$profile/AppData/Local/Programs/Kolra
startmenu=$profile/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Kolra
classes='HKCU\Software\Classes\kolra'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

fail() { echo "FAIL: $*"; exit 1; }
key_exists() { wine reg query "$1" >/dev/null 2>&1; }

if [[ ! -f $WINEPREFIX/system.reg ]]; then wineboot --init >/dev/null 2>&1; fi
wineserver -k 2>/dev/null || true

echo "silent install"
wine "$installer" /S
[[ -f $instdir/kolra.exe && -f $instdir/kolra.ico && -f $instdir/platforms/qwindows.dll ]] ||
  fail "program files missing in $instdir"
[[ ! -e $instdir/Qt6Test.dll && ! -e $instdir/libssl-3-x64.dll && ! -e $instdir/libcrypto-3-x64.dll ]] ||
  fail "test DLLs installed"
[[ -f $startmenu/Kolra.lnk ]] || fail "no Start-menu entry"
wine reg query "$classes" /v "URL Protocol" | grep -q "URL Protocol" || fail "no URL Protocol value"
command=$(wine reg query "$classes\\shell\\open\\command" /ve | tr -d '\r' | grep REG_SZ)
[[ $command == *'"C:\users\'*'\AppData\Local\Programs\Kolra\kolra.exe" "%1"' ]] ||
  fail "open command is: $command"

echo "the installed program starts, and a kolra:// link reaches it"
log=$profile/Temp/klro_debug.log
rm -f "$log"
export KOLRA_CONTROL_PLANES=https://localhost:1
wine "$instdir/kolra.exe" &
for _ in $(seq 150); do xdotool search --name '^Kolra' >/dev/null 2>&1 && break; sleep 0.2; done
xdotool search --name '^Kolra' >/dev/null || fail "the installed program shows no window"
grep -q "KLRO CLIENT STARTED" "$log" || fail "the installed program did not start"
# Wine's ShellExecute does not hand a kolra:// link to its registered handler ("Invalid name"),
# so the link goes to the command read back from the registry, with the link for "%1".
link="kolra://connect?token=from-link"
program=$(sed -E 's/^.*REG_SZ +"([^"]+)" "%1"$/\1/' <<<"$command")
wine "$program" "$link" &
for _ in $(seq 100); do grep -q "Protocol URI: kolra://connect" "$log" && break; sleep 0.2; done
grep -q "Protocol URI: kolra://connect" "$log" || fail "the link did not reach the program"
! grep -q "from-link" "$log" || fail "the link's token reached the log"
wineserver -k || true

echo "silent uninstall"
wine reg add "$run_key" /v Kolra /d "\"C:\\x\\kolra.exe\" --minimized" /f >/dev/null
wine "$instdir/uninstall.exe" /S
# The uninstaller runs from a copy in the temporary folder and removes the folder when done.
for _ in $(seq 150); do [[ -e $instdir ]] || break; sleep 0.2; done
wineserver --wait
[[ ! -e $instdir ]] || fail "left behind: $(find "$instdir")"
[[ ! -e $startmenu ]] || fail "Start-menu entry left behind"
! key_exists "$classes" || fail "kolra:// scheme left behind"
! wine reg query "$run_key" /v Kolra >/dev/null 2>&1 || fail "Run value left behind"
! key_exists 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kolra' ||
  fail "uninstall entry left behind"
echo "installer: all checks passed"
