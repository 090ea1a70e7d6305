#!/usr/bin/env bash
# Makes the Debian package from a built tree and checks it as a user's machine would take it:
# its files, its dependencies, lintian, the desktop entry, the AppStream metainfo, and the
# packaged program starting on the offscreen platform.
# Usage: check_deb.sh BUILD_DIR VERSION WITH_TUNNEL_SERVICE(ON/OFF)
set -euo pipefail

build=$1 version=$2 with_tunnel_service=$3
work=$(mktemp -d)
kolra_pid=""
trap '[[ -n $kolra_pid ]] && kill "$kolra_pid" 2>/dev/null; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
deb="$work/out/kolra_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || fail "no $deb"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/kolra ./usr/share/applications/kolra.desktop \
  ./usr/share/metainfo/org.kolra.Kolra.metainfo.xml ./usr/share/doc/kolra/copyright \
  ./usr/share/man/man1/kolra.1.gz; do
  grep -qx -- "$path" <<<"$contents" || fail "$path is not in the package"
done
if [[ $with_tunnel_service == ON ]]; then
  for path in ./usr/sbin/kolra-tunneld ./usr/lib/systemd/system/kolra-tunneld.service \
    ./usr/lib/systemd/system/kolra-tunneld.socket ./usr/lib/sysusers.d/kolra-tunneld.conf \
    ./usr/share/man/man8/kolra-tunneld.8.gz; do
    grep -qx -- "$path" <<<"$contents" || fail "$path is not in the package"
  done
  # Listed whole first: grep -q stops at its match, and under pipefail tar's SIGPIPE would fail.
  control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
  for script in postinst prerm postrm; do
    grep -qx "./$script" <<<"$control" || fail "no $script"
  done
fi
for size in 16 22 24 32 48 64 128 256 512; do
  grep -qx -- "./usr/share/icons/hicolor/${size}x${size}/apps/kolra.png" <<<"$contents" ||
    fail "no ${size}px icon"
done
echo "contents: $(wc -l <<<"$contents") entries"

depends=$(dpkg-deb -f "$deb" Depends)
# libcurl and QtKeychain are linked, so dpkg-shlibdeps names them; the root certificates libcurl
# reads, libsecret, which QtKeychain opens at run time, and the tools are named by hand.
for dep in wireguard-tools libqt6widgets6 libcurl4 ca-certificates libqt6keychain1 libsecret-1-0 \
  nftables; do
  grep -q "\b$dep\b" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
grep -q "openresolv | resolvconf" <<<"$depends" || fail "Depends lacks a resolvconf provider: $depends"
! grep -q "libgnutls" <<<"$depends" || fail "Depends names GnuTLS: $depends"

# Errors fail, and so do the tags of a missing manual page and of a binary built without
# Debian's hardening flags, whatever their severity.
lintian_status=0
report=$(lintian --fail-on error --display-info "$deb") || lintian_status=$?
if [[ -n $report ]]; then echo "$report"; fi
((lintian_status == 0)) || fail "lintian reports an error"
for tag in no-manual-page hardening-no-relro hardening-no-bindnow hardening-no-fortify-functions \
  hardening-no-pie; do
  ! grep -qw -- "$tag" <<<"$report" || fail "lintian: $tag"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
if [[ $with_tunnel_service == ON ]]; then
  # The unit's exposure as systemd rates it: 2.4 with /etc read-only and no CAP_CHOWN.
  systemd-analyze security --offline=true --threshold=25 \
    "$root/usr/lib/systemd/system/kolra-tunneld.service" >/dev/null ||
    fail "the tunnel service's unit is exposed more than systemd-analyze's 2.5"
fi
desktop="$root/usr/share/applications/kolra.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=kolra %u' "$desktop" || fail "Exec line"
grep -qx 'MimeType=x-scheme-handler/kolra;' "$desktop" || fail "MimeType line"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.kolra.Kolra.metainfo.xml" ||
  fail "appstreamcli validate"

# The packaged program, started from the extracted tree in a home and runtime directory of its
# own, where an earlier version left its settings in ~/Kolra.
mkdir -p "$work/tmp" "$work/home/Kolra" "$work/run"
chmod 700 "$work/run"
printf '{"minimize_to_tray": false}' >"$work/home/Kolra/settings.json"
env -u XDG_CONFIG_HOME XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen TMPDIR="$work/tmp" \
  HOME="$work/home" KOLRA_CONTROL_PLANES="" "$root/usr/bin/kolra" >"$work/kolra.out" 2>&1 &
kolra_pid=$!
socket="$work/run/kolra/kolra-instance.socket"
for _ in $(seq 1 100); do
  [[ -S $socket ]] && break
  kill -0 "$kolra_pid" 2>/dev/null || { cat "$work/kolra.out" >&2; fail "kolra ended at start"; }
  sleep 0.1
done
[[ -S $socket ]] || fail "kolra did not get going within 10 s"
sleep 1
kill -0 "$kolra_pid" 2>/dev/null || { cat "$work/kolra.out" >&2; fail "kolra ended"; }
grep -q "=== KLRO CLIENT STARTED ===" "$work/run/kolra/klro_debug.log" || fail "no banner in the log"
[[ $(cat "$work/home/.config/Kolra/settings.json") == '{"minimize_to_tray": false}' ]] ||
  fail "the settings did not move to ~/.config/Kolra"
[[ ! -e $work/home/Kolra ]] || fail "~/Kolra is still there"
kill -TERM "$kolra_pid"
status=0
wait "$kolra_pid" || status=$?
kolra_pid=""
((status == 0)) || fail "kolra ended with status $status after SIGTERM"
echo "package $deb: all checks passed"
