#!/usr/bin/env bash
# The installer under Wine, in a fresh prefix and home of its own: a silent install puts the
# program, its Start-menu entry, the kolra:// scheme and a full Uninstall entry in place; the
# installed program opens its window and a kolra:// link opened through the registered command
# reaches it; an upgrade over the running program stops it first; a silent uninstall with the
# program running stops it and leaves no file, key, shortcut, start-at-logon value or temporary
# file of Kolra's behind, and keeps the user's settings. winemenubuilder writes nothing, and no
# Wine process outlives the test.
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
instdir=$profile/AppData/Local/Programs/Kolra
startmenu=$profile/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Kolra
temp=$profile/Temp
settings=$profile/AppData/Roaming/Kolra/settings.json
classes='HKCU\Software\Classes\kolra'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kolra'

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

wineboot --init >/dev/null 2>&1
wineserver --wait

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
[[ $(value_of "$uninstall_key" Publisher) == Kolra ]] || fail "no Publisher"
[[ $(value_of "$uninstall_key" InstallLocation) == 'C:\users\'*'\AppData\Local\Programs\Kolra' ]] ||
  fail "InstallLocation is $(value_of "$uninstall_key" InstallLocation)"
estimated=$(($(value_of "$uninstall_key" EstimatedSize)))
actual=$((($(find "$instdir" -type f -printf '%s\n' | paste -sd+)) / 1024))
((estimated >= actual - 64 && estimated <= actual + 64)) ||
  fail "EstimatedSize $estimated KiB for $actual KiB of files"

echo "the installed program starts, and a kolra:// link reaches it"
log=$temp/klro_debug.log
export KOLRA_CONTROL_PLANES=https://localhost:1
wine "$instdir/kolra.exe" &
client=$!
window_shown || fail "the installed program shows no window"
grep -q "KLRO CLIENT STARTED" "$log" || fail "the installed program did not start"
# Wine's HKEY_CLASSES_ROOT does not merge HKCU\Software\Classes, where a per-user installation
# registers the scheme, so `wine start kolra://...` finds no handler; the link goes to the
# command read back from the registry, with the link for "%1".
link="kolra://connect?token=from-link"
program=$(sed -E 's/^.*REG_SZ +"([^"]+)" "%1"$/\1/' <<<"$command")
wine "$program" "$link" &
for _ in $(seq 100); do grep -q "Protocol URI: kolra://connect" "$log" && break; sleep 0.2; done
grep -q "Protocol URI: kolra://connect" "$log" || fail "the link did not reach the program"
! grep -q "from-link" "$log" || fail "the link's token reached the log"

echo "an upgrade over the running program stops it and replaces its files"
touch -d 2000-01-01 "$instdir/kolra.exe"
wine "$installer" /S
gone "$client" || fail "the upgrade left the running program running"
[[ $(stat -c %Y "$instdir/kolra.exe") != $(date -d 2000-01-01 +%s) ]] ||
  fail "the upgrade did not replace kolra.exe"
[[ $(value_of "$uninstall_key" DisplayName) == Kolra ]] || fail "the upgrade lost the Uninstall entry"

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
wine "$instdir/uninstall.exe" /S
# The uninstaller runs from a copy in the temporary folder and removes the folder when done.
for _ in $(seq 150); do [[ -e $instdir ]] || break; sleep 0.2; done
gone "$client" || fail "the uninstall left the running program running"
[[ ! -e $instdir ]] || fail "left behind: $(find "$instdir")"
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
