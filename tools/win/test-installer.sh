#!/usr/bin/env bash
# The installer under Wine, in a fresh prefix and home of its own: a silent install for the whole
# machine removes an earlier per-user installation with its own uninstaller and puts the program
# in Program Files, its Start-menu entry for all users, the kolra:// scheme and a full Uninstall
# entry under HKLM, and the tunnel service KolraTunnel, running; the installed program opens its
# window and a kolra:// link opened through the shell reaches it; an upgrade over the running
# program stops it and the service first and starts the new service; a silent uninstall with
# the program running stops it and the service, removes the tunnel services that a killed
# service left (its record) and the service itself, and leaves no file, key, shortcut,
# start-at-logon value or temporary file of Kolra's behind, and keeps the user's settings.
# wireguard.exe is the recording fake. winemenubuilder writes nothing, and no Wine process
# outlives the test.
# Usage: test-installer.sh INSTALLER BUILD_DIR   (on a display: xvfb-run -a test-installer.sh ...)
set -euo pipefail
installer=$(realpath "$1") build=$(realpath "$2")
export WINEPREFIX=$build/wineprefix-installer WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME=$build/wineprefix-installer-home
rm -rf "$WINEPREFIX" "$HOME"
mkdir -p "$HOME"
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver --wait 2>/dev/null || true
}
trap cleanup EXIT
profile=$WINEPREFIX/drive_c/users/$(id -un)
instdir=$WINEPREFIX/drive_c/Program\ Files/Kolra
startmenu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Kolra
temp=$profile/Temp
settings=$profile/AppData/Roaming/Kolra/settings.json
service_log=$instdir/Data/kolra-tunneld.log
classes='HKLM\Software\Classes\kolra'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kolra'
old_uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kolra'
old_instdir=$profile/AppData/Local/Programs/Kolra
record=$WINEPREFIX/record.txt

fail() { echo "FAIL: $*"; exit 1; }
key_exists() { wine reg query "$1" >/dev/null 2>&1; }
value_of() { wine reg query "$1" /v "$2" | tr -d '\r' | sed -nE "s/^ +$2 +REG_[A-Z]+ +//p"; }
window_shown() {
  for _ in $(seq 150); do xdotool search --name '^Kolra' >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
gone() {
  for _ in $(seq 150); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.2; done
  return 1
}
service_state() {
  wine sc query KolraTunnel 2>/dev/null | tr -d '\r' | sed -nE 's/^ +STATE +: +[0-9]+ +([A-Z_]+).*/\1/p'
}
lines_of() { grep -c -- "$1" "$2" 2>/dev/null || true; }

wineboot --init >/dev/null 2>&1
wineserver --wait
mkdir -p "$WINEPREFIX/drive_c/Program Files/WireGuard" "$old_instdir"
cp "$build/fake_tool.exe" "$WINEPREFIX/drive_c/Program Files/WireGuard/wireguard.exe"
echo "FAKE_TOOL_RECORD=$(winepath -w "$record")" >"$WINEPREFIX/drive_c/Program Files/WireGuard/fake_tool.env"
# An earlier version's installation for this user, its uninstaller the recording fake.
cp "$build/fake_tool.exe" "$old_instdir/uninstall.exe"
echo "FAKE_TOOL_RECORD=$(winepath -w "$record")" >"$old_instdir/fake_tool.env"
wine reg add "$old_uninstall_key" /v InstallLocation /d "$(winepath -w "$old_instdir")" /f >/dev/null

echo "silent install for the machine"
wine "$installer" /S
[[ -f $instdir/kolra.exe && -f $instdir/kolra-tunneld.exe && -f $instdir/kolra.ico &&
  -f $instdir/platforms/qwindows.dll ]] || fail "program files missing in $instdir"
grep -q '^uninstall.exe \[/S\] \[_?=C:\\users\\' "$record" ||
  fail "the per-user installation's uninstaller did not run: $(cat "$record" 2>/dev/null)"
! key_exists "$old_uninstall_key" || fail "the per-user installation's Uninstall entry stayed"
[[ $(service_state) == RUNNING ]] || fail "the tunnel service is $(service_state)"
image=$(wine reg query 'HKLM\System\CurrentControlSet\Services\KolraTunnel' /v ImagePath | tr -d '\r' |
  sed -nE 's/^ +ImagePath +REG_[A-Z_]+ +//p')
[[ $image == '"C:\Program Files\Kolra\kolra-tunneld.exe"' ]] || fail "the service's program is $image"
[[ $(value_of 'HKLM\System\CurrentControlSet\Services\KolraTunnel' ObjectName) == LocalSystem ]] ||
  fail "the service does not run as LocalSystem"
for _ in $(seq 100); do grep -q "listening on" "$service_log" 2>/dev/null && break; sleep 0.1; done
grep -q "listening on" "$service_log" || fail "the service does not listen"
[[ ! -e $instdir/Qt6Test.dll && ! -e $instdir/libssl-3-x64.dll && ! -e $instdir/libcrypto-3-x64.dll ]] ||
  fail "test DLLs installed"
[[ -f $startmenu/Kolra.lnk ]] || fail "no Start-menu entry"
wine reg query "$classes" /v "URL Protocol" | grep -q "URL Protocol" || fail "no URL Protocol value"
command=$(wine reg query "$classes\\shell\\open\\command" /ve | tr -d '\r' | grep REG_SZ)
[[ $command == *'"C:\Program Files\Kolra\kolra.exe" "%1"' ]] || fail "open command is: $command"
[[ $(value_of "$uninstall_key" Publisher) == Kolra ]] || fail "no Publisher"
[[ $(value_of "$uninstall_key" InstallLocation) == 'C:\Program Files\Kolra' ]] ||
  fail "InstallLocation is $(value_of "$uninstall_key" InstallLocation)"
estimated=$(($(value_of "$uninstall_key" EstimatedSize)))
actual=$((($(find "$instdir" -path "$instdir/Data" -prune -o -type f -printf '%s\n' | paste -sd+)) / 1024))
((estimated >= actual - 64 && estimated <= actual + 64)) ||
  fail "EstimatedSize $estimated KiB for $actual KiB of files"

echo "the installed program starts, and a kolra:// link reaches it"
log=$temp/klro_debug.log
export KOLRA_CONTROL_PLANES=https://localhost:1
wine "$instdir/kolra.exe" &
client=$!
window_shown || fail "the installed program shows no window"
grep -q "KLRO CLIENT STARTED" "$log" || fail "the installed program did not start"
# The scheme is the machine's (HKLM\Software\Classes), which Wine's HKEY_CLASSES_ROOT shows: the
# shell opens the link with the registered command.
link="kolra://connect?token=from-link"
wine start "$link"
for _ in $(seq 100); do grep -q "Protocol URI: kolra://connect" "$log" && break; sleep 0.2; done
grep -q "Protocol URI: kolra://connect" "$log" || fail "the link did not reach the program"
! grep -q "from-link" "$log" || fail "the link's token reached the log"

echo "an upgrade over the running program stops it and the service and replaces their files"
touch -d 2000-01-01 "$instdir/kolra.exe" "$instdir/kolra-tunneld.exe"
wine "$installer" /S
gone "$client" || fail "the upgrade left the running program running"
for program in kolra.exe kolra-tunneld.exe; do
  [[ $(stat -c %Y "$instdir/$program") != $(date -d 2000-01-01 +%s) ]] ||
    fail "the upgrade did not replace $program"
done
[[ $(value_of "$uninstall_key" DisplayName) == Kolra ]] || fail "the upgrade lost the Uninstall entry"
for _ in $(seq 100); do (($(lines_of "listening on" "$service_log") == 2)) && break; sleep 0.1; done
(($(lines_of " stopped$" "$service_log") == 1 && $(lines_of "listening on" "$service_log") == 2)) ||
  fail "the upgrade did not restart the service: $(cat "$service_log")"
[[ $(service_state) == RUNNING ]] || fail "after the upgrade the tunnel service is $(service_state)"

echo "silent uninstall with the program running"
wine "$instdir/kolra.exe" &
client=$!
window_shown || fail "the upgraded program shows no window"
wine reg add "$run_key" /v Kolra /d "\"C:\\x\\kolra.exe\" --minimized" /f >/dev/null
mkdir -p "$temp/qovn" "$profile/Desktop" "$(dirname "$settings")"
for file in klro_mklink.ps1 klro_icon.ico klro_icon.png wireguard-installer.exe qovn/node-7.conf; do
  echo left >"$temp/$file"
done
echo shortcut >"$profile/Desktop/Kolra.lnk"
echo '{"minimize_to_tray": true}' >"$settings"
echo kept >"$temp/other.txt"
# The record of a tunnel that a killed service left standing.
echo left >"$instdir/Data/tunnels/kt0123456789abc.conf"
wine "$instdir/uninstall.exe" /S
# The uninstaller runs from a copy in the temporary folder and removes the folder when done.
for _ in $(seq 150); do [[ -e $instdir ]] || break; sleep 0.2; done
gone "$client" || fail "the uninstall left the running program running"
[[ ! -e $instdir ]] || fail "left behind: $(find "$instdir")"
grep -q '^wireguard.exe \[/uninstalltunnelservice\] \[kt0123456789abc\]' "$record" ||
  fail "the uninstall left the killed service's tunnel: $(cat "$record")"
[[ -z $(service_state) ]] || fail "the tunnel service is left, $(service_state)"
[[ ! -e $startmenu ]] || fail "Start-menu entry left behind"
[[ ! -e $profile/Desktop/Kolra.lnk ]] || fail "desktop shortcut left behind"
! key_exists "$classes" || fail "kolra:// scheme left behind"
! wine reg query "$run_key" /v Kolra >/dev/null 2>&1 || fail "Run value left behind"
! key_exists "$uninstall_key" || fail "uninstall entry left behind"
for file in klro_debug.log klro_mklink.ps1 klro_icon.ico klro_icon.png wireguard-installer.exe qovn; do
  [[ ! -e $temp/$file ]] || fail "temporary $file left behind"
done
[[ -f $settings && -f $temp/other.txt ]] || fail "the uninstall removed what is not Kolra's"

cleanup
menus=$(find "$HOME" -name '*.desktop' -o -name '*.menu' | head -5)
[[ -z $menus ]] || fail "winemenubuilder wrote: $menus"
echo "installer: all checks passed"
