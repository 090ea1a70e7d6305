#!/usr/bin/env bash
# The client's flows under Wine, end to end, in a prefix of its own: kolra.exe against the
# development control plane at https://localhost, with the recording fake tool in place of
# WireGuard's wireguard.exe and of the system's net, sc, ipconfig and powershell. A sign-in kept in
# the Credential Manager signs in at the start, which auto-connects; a kolra://disconnect link
# handed to the running client asks, and disconnects once Yes is pressed; closing the window (with
# minimize to tray off) quits; the recorded command lines and their order are checked at each step.
# The start-up sweep removes only the legacy tunnels by name and leaves the user's own
# WireGuardTunnel$office, which sc lists, alone, saying so in the log. Then the Kolra tunnel
# service is installed with sc create and started, and the client, signed in again from the
# Credential Manager, connects and disconnects through it: the service runs wireguard.exe, the
# client none of the tunnel tools. With the service answering, and with it installed but stopped,
# the client says it runs with the user's own rights; without it, as administrator. A client started
# while the service is stopped fails its connect for want of the service, runs no tunnel tool
# itself, and connects through the service once it is started again. The window
# must get Windows' close message, so the client runs on Wine's own display driver.
# Usage (on a display: xvfb-run -a test-flows.sh ...):
#   test-flows.sh WINDOWS_BUILD_DIR NATIVE_BUILD_DIR
set -euo pipefail
build=$(realpath "$1") native=$(realpath "$2")
[[ -x $native/kolra-devplane ]] || { echo "no development control plane in $native"; exit 77; }
# A fresh prefix and home of the test's own: no menu entry, shortcut or file of Wine's reaches
# the user's home, and no Wine process outlives the test.
export WINEPREFIX=$build/wineprefix-flows WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;net.exe,sc.exe,ipconfig.exe,powershell.exe=n"
export HOME=$build/wineprefix-flows-home
rm -rf "$WINEPREFIX" "$HOME"
mkdir -p "$HOME"
run=$(mktemp -d)
plane=
cleanup() {
  [[ -z $plane ]] || kill "$plane" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver --wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- recorded:"; cat "$run/record.txt" 2>/dev/null || true
  echo "--- client log:"; tail -n 40 "$log" 2>/dev/null || true
  exit 1
}

wineboot --init >/dev/null 2>&1
wineserver --wait
system32=$WINEPREFIX/drive_c/windows/system32
mkdir -p "$WINEPREFIX/drive_c/Program Files/WireGuard"
for tool in "Program Files/WireGuard/wireguard.exe" "Program Files/WireGuard/wg.exe" \
  windows/system32/net.exe \
  windows/system32/sc.exe windows/system32/ipconfig.exe \
  windows/system32/WindowsPowerShell/v1.0/powershell.exe; do
  cp "$build/fake_tool.exe" "$WINEPREFIX/drive_c/$tool"
done
profile=$WINEPREFIX/drive_c/users/$(id -un)
log=$profile/Temp/klro_debug.log
rm -rf "$log" "$profile/Temp/qovn" "$profile/Temp/klro_mklink.ps1"
export FAKE_TOOL_RECORD=$run/record.txt FAKE_TOOL_MODE=ok FAKE_TOOL_SERVICES=1
printf 'SERVICE_NAME: WireGuardTunnel$office\r\nDISPLAY_NAME: WireGuard Tunnel: office\r\n' >"$run/sc.out"
# wg.exe's dump of every tunnel: one peer whose handshake has just completed, so that a tunnel
# counts as carrying traffic.
printf 'own-private\town-public\t51820\toff\npeer-public\t(none)\t192.0.2.1:51820\t0.0.0.0/0\t%s\t1000\t2000\t25\n' \
  "$(date +%s)" >"$run/wg.out"

"$native/kolra-devplane" --port 0 --data-dir "$run/plane" >"$run/plane.out" 2>"$run/plane.log" &
plane=$!
for _ in $(seq 100); do grep -q "^listening on " "$run/plane.out" && break; sleep 0.1; done
port=$(sed -nE 's/^listening on .*:([0-9]+).*$/\1/p' "$run/plane.out")
[[ -n $port ]] || fail "the control plane did not start"
base=https://localhost:$port
token=$(curl -sS --cacert "$run/plane/ca.pem" -H 'Content-Type: application/json' \
  -d '{"username":"flows","email":"flows@example.org","password":"flows-password-1"}' \
  "$base/api/auth/register" | sed -nE 's/.*"token":"([^"]+)".*/\1/p')
[[ -n $token ]] || fail "no account on the control plane"
export KOLRA_CONTROL_PLANES=$base KOLRA_CA_BUNDLE=$(winepath -w "$run/plane/ca.pem")

wait_for() {
  for _ in $(seq 300); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# The recorded tool lines from line $1 on (the shortcut's powershell and wg.exe's reads of the
# tunnels' state apart), with the user's temporary folder written as TEMP.
tool_lines() {
  grep -v '^powershell\|^wg.exe ' "$run/record.txt"
}
recorded_from() {
  tool_lines | tail -n "+$1" | tr -d '\r' | sed "s|C:\\\\users\\\\$(id -un)\\\\Temp|TEMP|"
}
expect() {
  local step=$1 from=$2 expected=$3 actual
  actual=$(recorded_from "$from")
  [[ $actual == "$expected" ]] || fail "$step: expected
$expected
recorded
$actual"
}

echo "start-up, sign-in kept in the Credential Manager and auto-connect"
[[ $(wine "$build/kolra_keyring_tool.exe" remember flows "$token" | tr -d '\r') == "remembered yes" ]] ||
  fail "the sign-in was not kept in the Credential Manager"
mkdir -p "$profile/AppData/Roaming/Kolra"
printf '{"minimize_to_tray": false, "auto_connect": true}' >"$profile/AppData/Roaming/Kolra/settings.json"
wine "$build/kolra.exe" &
client=$!
wait_for "Signed in from the keyring as flows" "$log" || fail "the kept sign-in was not taken up"
wait_for "\[/installtunnelservice\]" "$run/record.txt" || fail "no tunnel installed"
node=$(sed -nE 's/.*\[\/installtunnelservice\] \[.*\\qovn\\(.*)\.conf\]\r?$/\1/p' "$run/record.txt")
[[ -n $node ]] || fail "no node in the install line"
expect "start-up and connect" 1 "wireguard.exe [/uninstalltunnelservice] [klro]
net [stop] [WireGuardTunnel\$klro]
wireguard.exe [/uninstalltunnelservice] [wg_klro]
net [stop] [WireGuardTunnel\$wg_klro]
sc [query] [state=] [all]
ipconfig [/flushdns]
wireguard.exe [/installtunnelservice] [TEMP\\qovn\\$node.conf]"
grep -q "Tunnel service WireGuardTunnel\$office left alone: not one of this user's Kolra tunnels" \
  "$log" || fail "the sweep did not name the user's own tunnel as left alone"
grep -q "No Kolra tunnel service: Kolra runs as administrator" "$log" ||
  fail "without the service the client did not say it runs as administrator"
sleep 1
! grep -q "Tunnel up failed" "$log" || fail "the client reports a failed tunnel"
[[ -f $profile/Temp/qovn/$node.conf ]] || fail "no tunnel configuration while connected"

echo "the desktop shortcut: its script with a byte-order mark and CR LF, handed to powershell"
script=$profile/Temp/klro_mklink.ps1
grep -qx 'powershell \[-ExecutionPolicy\] \[Bypass\] \[-WindowStyle\] \[Hidden\] \[-File\] \[C:\\users\\[^]]*\\Temp\\klro_mklink.ps1\]'$'\r''\?' \
  "$run/record.txt" || fail "powershell was not started with the shortcut script"
[[ $(head -c3 "$script" | od -An -tx1 | tr -d ' ') == efbbbf ]] || fail "the script has no BOM"
[[ $(grep -c $'\r$' "$script") == 5 && $(wc -l <"$script") == 5 ]] ||
  fail "the script's lines do not all end in CR LF"
grep -q 'Kolra.lnk' "$script" || fail "the script makes no Kolra.lnk"

echo "disconnect through a kolra://disconnect link handed to the running client, once agreed"
wine "$build/kolra.exe" "kolra://disconnect"
wait_for "Link question: Disconnect the VPN?" "$log" || fail "the link was not asked about"
sleep 1
! grep -q "WireGuard tunnel $node removed" "$log" || fail "the link disconnected before Yes"
# Y presses the question's Yes button; the question has the focus.
xdotool key y
wait_for "WireGuard tunnel $node removed" "$log" || fail "the tunnel was not removed"
expect "disconnect" 8 "wireguard.exe [/uninstalltunnelservice] [$node]
net [stop] [WireGuardTunnel\$$node]"
[[ ! -e $profile/Temp/qovn/$node.conf ]] || fail "the tunnel configuration outlived the tunnel"
! grep -q "$token" "$log" "$run/record.txt" || fail "the token reached the log or a command line"

echo "quit: closing the window ends the client, and its exit sweep removes the old tunnels"
wine taskkill /im kolra.exe >/dev/null
for _ in $(seq 150); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$client" 2>/dev/null || fail "the client did not quit"
expect "quit" 10 "wireguard.exe [/uninstalltunnelservice] [klro]
wireguard.exe [/uninstalltunnelservice] [wg_klro]"
echo "with the Kolra tunnel service: the client connects and disconnects through it"
programs=$WINEPREFIX/drive_c/Program\ Files/Kolra
mkdir -p "$programs"
for file in kolra-tunneld.exe libcurl.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  cp "$build/$file" "$programs/"
done
for dir in "Program Files/WireGuard" windows/system32; do
  printf 'FAKE_TOOL_RECORD=%s\nFAKE_TOOL_SERVICES=1\n' "$(winepath -w "$run/record.txt")" \
    >"$WINEPREFIX/drive_c/$dir/fake_tool.env"
done
wine reg add 'HKCU\Software\Wine\DllOverrides' /v sc.exe /d native /f >/dev/null
wine reg add 'HKCU\Software\Wine\DllOverrides' /v net.exe /d native /f >/dev/null
system_sc() { WINEDLLOVERRIDES="$WINEDLLOVERRIDES;sc.exe=b" wine sc "$@" >/dev/null; }
system_sc create KolraTunnel binPath= "C:\\Program Files\\Kolra\\kolra-tunneld.exe"
system_sc start KolraTunnel
wait_for "listening on" "$programs/Data/kolra-tunneld.log" || fail "the service did not start"
from=$(($(tool_lines | wc -l) + 1))
# A fresh log, so that every wait below sees this run's lines only.
rm -f "$log"
wine "$build/kolra.exe" &
client=$!
wait_for 'Data\\tunnels\\kt[0-9a-f]*\.conf\]' "$run/record.txt" ||
  fail "the service installed no tunnel"
interface=$(sed -nE 's/.*\[\/installtunnelservice\] \[.*\\Data\\tunnels\\(kt[0-9a-f]{13})\.conf\]\r?$/\1/p' \
  "$run/record.txt")
sleep 1
actual=$(recorded_from "$from")
# Only the client's flush, and the service's install of the client's tunnel.
expected="ipconfig [/flushdns]
wireguard.exe [/installtunnelservice] [C:\\Program Files\\Kolra\\Data\\tunnels\\$interface.conf]"
[[ $actual == "$expected" ]] || fail "through the service: expected
$expected
recorded
$actual"
grep -q "tunnel $node up on $interface" "$programs/Data/kolra-tunneld.log" ||
  fail "the service did not bring the client's tunnel up"
grep -q "The Kolra tunnel service answers: Kolra runs with the user's own rights" "$log" ||
  fail "with the service the client did not say it runs with the user's own rights"
! grep -q "Kolra runs as administrator\|with administrator rights" "$log" ||
  fail "with the service the client went on as administrator"
wine "$build/kolra.exe" "kolra://disconnect"
wait_for "Link question: Disconnect the VPN?" "$log" || fail "the link was not asked about"
sleep 1
xdotool key y
wait_for "WireGuard tunnel $node removed" "$log" || fail "the tunnel was not removed"
wait_for "\[/uninstalltunnelservice\] \[$interface\]" "$run/record.txt" ||
  fail "the service did not take the tunnel down"
wine taskkill /im kolra.exe >/dev/null
for _ in $(seq 150); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$client" 2>/dev/null || fail "the client did not quit"
! recorded_from "$from" | grep -q '\[klro\]' || fail "the client ran the legacy sweep itself"
# The Credential Manager keeps the token in the registry, enciphered: no file holds it in clear.
! grep -rqF "$token" "$profile" "$WINEPREFIX"/*.reg || fail "a file holds the token"

echo "with the service installed but stopped: the client still runs with the user's own rights"
system_sc stop KolraTunnel
wait_for " stopped" "$programs/Data/kolra-tunneld.log" || fail "the service did not stop"
from=$(($(grep -vc '^powershell' "$run/record.txt") + 1))
rm -f "$log"
wine "$build/kolra.exe" &
client=$!
wait_for "The Kolra tunnel service is installed but does not answer: Kolra runs with the user's own rights" "$log" ||
  fail "with the service stopped the client did not say it runs with the user's own rights"
wait_for "Tunnel up failed: the Kolra tunnel service is not running" "$log" ||
  fail "with the service stopped the auto-connect did not fail for want of the service"
! recorded_from "$from" | grep -q 'installtunnelservice' ||
  fail "with the service stopped the client ran wireguard.exe itself"

echo "the service started later: the next connect goes through it, without a restart"
mv "$programs/Data/kolra-tunneld.log" "$run/kolra-tunneld-before.log"
system_sc start KolraTunnel
wait_for "listening on" "$programs/Data/kolra-tunneld.log" || fail "the service did not start again"
wine "$build/kolra.exe" "kolra://connect"
wait_for "Link question: Connect now?" "$log" || fail "the connect link was not asked about"
sleep 1
xdotool key y
wait_for " up on kt" "$programs/Data/kolra-tunneld.log" ||
  fail "the connect after the service's start did not go through it"
! recorded_from "$from" | grep -q 'installtunnelservice\] \[TEMP' ||
  fail "the client ran wireguard.exe itself once the service answered"
# The close message reaches only a window that is there: asked again until the client ends.
for _ in $(seq 15); do
  wine taskkill /im kolra.exe >/dev/null 2>&1 || true
  for _ in $(seq 10); do kill -0 "$client" 2>/dev/null || break 2; sleep 0.1; done
done
! kill -0 "$client" 2>/dev/null || fail "the client did not quit"
echo "flows: all checks passed"
