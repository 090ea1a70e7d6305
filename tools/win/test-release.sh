#!/usr/bin/env bash
# The release as users get it. kolra.exe carries its icon, its version information and its
# manifest (asInvoker, per-monitor DPI awareness, long paths, Windows 10 and 11); the tunnel
# service kolra-tunneld.exe loads no Qt library; every file of the payload is stripped; and with
# a certificate given (a test one made here on the fly), kolra.exe, kolra-tunneld.exe, the
# installer and the uninstaller that the installer puts in place carry Authenticode signatures
# that osslsigncode verifies. Prints the payload and installer sizes.
# Usage: test-release.sh BUILD_DIR VERSION   (on a display: xvfb-run -a test-release.sh ...)
set -euo pipefail
build=$(realpath "$1") version=$2
here=$(cd "$(dirname "$0")" && pwd)
payload=$build/payload
work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix HOME=$work/home WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  if [[ -d $WINEPREFIX ]]; then
    wineserver -k 2>/dev/null || true
    wineserver --wait 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }

echo "kolra.exe's resources"
exe=$payload/kolra.exe
# The resource types: the entries of the directory's first level.
types=$(x86_64-w64-mingw32-objdump -p "$exe" |
  sed -nE 's/^[0-9a-f]+   Entry: ID: (0x[0-9a-f]+),.*/\1/p')
for type in "0x00000e icon" "0x000010 version information" "0x000018 manifest"; do
  grep -qx "${type%% *}" <<<"$types" || fail "kolra.exe has no ${type#* }"
done
for part in 'level="asInvoker"' '>PerMonitorV2<' '<longPathAware[^>]*>true<' \
  '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
  grep -aq -- "$part" "$exe" || fail "the manifest lacks $part"
done
strings=$(strings -el "$exe")
for pair in "ProductVersion $version" "FileVersion $version.0" "ProductName Kolra" \
  "OriginalFilename kolra.exe"; do
  grep -A1 -x "${pair%% *}" <<<"$strings" | grep -qx "${pair#* }" ||
    fail "the version information lacks ${pair%% *} = ${pair#* }"
done

echo "the tunnel service loads no Qt"
service_dlls=$(x86_64-w64-mingw32-objdump -p "$payload/kolra-tunneld.exe" | sed -nE 's/^\s*DLL Name: //p')
! grep -qi '^Qt' <<<"$service_dlls" || fail "kolra-tunneld.exe loads $(grep -i '^Qt' <<<"$service_dlls")"

echo "the payload is stripped"
stripped=0 unstripped=0
while read -r file; do
  ! x86_64-w64-mingw32-objdump -h "$file" | grep -q ' \.debug_' ||
    fail "${file#"$payload"/} has debug sections"
  stripped=$((stripped + $(stat -c %s "$file")))
  unstripped=$((unstripped + $(stat -c %s "$build/${file#"$payload"/}")))
done < <(find "$payload" -name '*.exe' -o -name '*.dll')
((stripped < unstripped)) || fail "stripping saved nothing"
installer=$build/Kolra-$version-setup.exe
echo "payload $(mb "$stripped") (unstripped $(mb "$unstripped")),"\
  "installer $(mb "$(stat -c %s "$installer")")"

echo "signed with a test certificate"
printf 'test-password' >"$work/password"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kolra Test Signing" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.pfx" \
  -passout "file:$work/password"
export KOLRA_SIGN_PFX=$work/cert.pfx KOLRA_SIGN_PASSWORD=test-password
cp -r "$payload" "$work/payload"
bash "$here/sign.sh" "$work/payload/kolra.exe"
bash "$here/sign.sh" "$work/payload/kolra-tunneld.exe"
sed "s|$payload/|$work/payload/|g" "$build/installer_files.nsh" >"$work/files.nsh"
signed_installer=$work/Kolra-$version-setup.exe
bash "$here/pack-installer.sh" "$version" "$work/files.nsh" "$work/payload/kolra.ico" \
  "$signed_installer"
verify() {
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 ||
    fail "$2: $(cat "$work/verify.log")"
  grep -q "Subject: /CN=Kolra Test Signing" "$work/verify.log" || fail "$2 is signed by another"
}
verify "$work/payload/kolra.exe" kolra.exe
verify "$work/payload/kolra-tunneld.exe" kolra-tunneld.exe
verify "$signed_installer" "the installer"
wineboot --init >/dev/null 2>&1
wineserver --wait
wine "$signed_installer" /S
instdir=$WINEPREFIX/drive_c/Program\ Files/Kolra
verify "$instdir/kolra.exe" "the installed kolra.exe"
verify "$instdir/kolra-tunneld.exe" "the installed kolra-tunneld.exe"
verify "$instdir/uninstall.exe" "the uninstaller"
if grep -qx unsigned "$build/signing.txt"; then
  ! osslsigncode verify -CAfile "$work/cert.pem" -in "$exe" >/dev/null 2>&1 ||
    fail "an unsigned kolra.exe passes the check"
fi
echo "release: all checks passed"
