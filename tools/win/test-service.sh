#!/usr/bin/env bash
# The Kolra tunnel service under Wine, in a prefix of its own. kolra-tunneld.exe is installed
# with sc create and started as the service KolraTunnel, with recording fakes for wireguard.exe,
# wg.exe, net and sc; the client's own code (tunneld_probe.exe) talks to it over its pipe: a
# tunnel comes up, its state is read with wg.exe through the service, it goes down; the pipe
# closing takes a tunnel down; a killed service's tunnel goes at its next start while the user's
# own WireGuardTunnel$office stays, named in the log as left alone; stopping the service takes
# its tunnels down, and --sweep runs only while it is stopped. Every Wine process ends with the
# test. Under Wine every process runs as one user who is an administrator: that another user's
# client is refused is test_pipe_service's, with the callers named by the test.
# Usage: test-service.sh WINDOWS_BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
export WINEPREFIX=$build/wineprefix-service WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME=$build/wineprefix-service-home
rm -rf "$WINEPREFIX" "$HOME"
mkdir -p "$HOME"
run=$(mktemp -d)
probe_in=
cleanup() {
  [[ -z $probe_in ]] || exec 3>&-
  wineserver -k 2>/dev/null || true
  wineserver --wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
record=$run/record.txt
drive=$WINEPREFIX/drive_c
programs=$drive/Program\ Files/Kolra
log=$programs/Data/kolra-tunneld.log
fail() {
  echo "FAIL: $*"
  echo "--- recorded:"; cat "$record" 2>/dev/null || true
  echo "--- service log:"; cat "$log" 2>/dev/null || true
  echo "--- probe:"; cat "$run/probe.out" 2>/dev/null || true
  exit 1
}
# The system's own sc, not the fake that stands in for it for the service.
system_sc() { WINEDLLOVERRIDES="$WINEDLLOVERRIDES;sc.exe=b" wine sc "$@" | tr -d '\r'; }
state_of() { system_sc query KolraTunnel | sed -nE 's/^ +STATE +: +[0-9]+ +([A-Z_]+).*/\1/p'; }
wait_for() {
  for _ in $(seq 200); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
count() { grep -c -- "$1" "$record" 2>/dev/null || true; }

wineboot --init >/dev/null 2>&1
wineserver --wait

echo "the service installed with sc create and started"
mkdir -p "$programs" "$drive/Program Files/WireGuard"
for file in kolra-tunneld.exe libcurl.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  cp "$build/$file" "$programs/"
done
for tool in "Program Files/WireGuard/wireguard.exe" "Program Files/WireGuard/wg.exe" \
  windows/system32/sc.exe windows/system32/net.exe; do
  cp "$build/fake_tool.exe" "$drive/$tool"
  echo "FAKE_TOOL_RECORD=$(winepath -w "$record")" >"$(dirname "$drive/$tool")/fake_tool.env"
done
# The service's children load the fakes, never Wine's own sc and net.
wine reg add 'HKCU\Software\Wine\DllOverrides' /v sc.exe /d native /f >/dev/null
wine reg add 'HKCU\Software\Wine\DllOverrides' /v net.exe /d native /f >/dev/null
system_sc create KolraTunnel binPath= "C:\\Program Files\\Kolra\\kolra-tunneld.exe" \
  start= demand >/dev/null
system_sc start KolraTunnel >/dev/null
wait_for "listening on" "$log" || fail "the service did not start"
[[ $(state_of) == RUNNING ]] || fail "the service is $(state_of)"

config=$run/node-7.conf
# A client of its own: the probe reads its commands from a pipe that the test holds open. Its
# configuration goes with its tunnel, as the client's does.
start_probe() {
  printf '%s\n' "[Interface]" "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=" \
    "Address = 10.66.0.2/32" "[Peer]" "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=" \
    "AllowedIPs = 10.66.0.0/16" "Endpoint = 192.0.2.1:51820" "PersistentKeepalive = 25" \
    >"$config"
  rm -f "$run/in" "$run/probe.out"
  mkfifo "$run/in"
  (cd "$build" && wine tunneld_probe.exe tunnel "$(winepath -w "$config")" <"$run/in" \
    >"$run/probe.out" 2>&1) &
  exec 3>"$run/in"
  probe_in=yes
  wait_for "^up " "$run/probe.out" || fail "the probe said nothing"
  grep -q "^up ok" "$run/probe.out" || fail "the tunnel did not come up"
}
stop_probe() {
  exec 3>&-
  probe_in=
  wait
}
interface() {
  sed -nE 's/.*\[\/installtunnelservice\] \[C:\\Program Files\\Kolra\\Data\\tunnels\\(kt[0-9a-f]{13})\.conf\].*/\1/p' \
    "$record" | tail -n 1
}

echo "a client over the pipe: up, the state through the service's wg.exe, down"
start_probe
name=$(interface)
[[ -n $name ]] || fail "no tunnel service installed from the service's directory"
[[ -f $programs/Data/tunnels/$name.conf ]] || fail "no configuration in the service's directory"
system_sc create "WireGuardTunnel\$$name" binPath= "C:\\windows\\system32\\net.exe" >/dev/null
printf 'priv\tpub\t51820\toff\nxTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\t(none)\t192.0.2.1:51820\t10.66.0.0/16\t1700000000\t10\t20\t25\n' \
  >"$run/wg.out"
echo state >&3
wait_for "^state" "$run/probe.out" || fail "no state"
grep -q "^state present=1 rx=10 tx=20" "$run/probe.out" || fail "the state is not wg.exe's"
grep -q "^wg.exe \[show\] \[$name\] \[dump\]" "$record" || fail "wg.exe did not read the state"
echo down >&3
wait_for "^down done" "$run/probe.out" || fail "the tunnel did not go down"
grep -q "^wireguard.exe \[/uninstalltunnelservice\] \[$name\]" "$record" || fail "no uninstall"
grep -q "^net \[stop\] \[WireGuardTunnel\$$name\]" "$record" || fail "no net stop"
[[ ! -e $programs/Data/tunnels/$name.conf ]] || fail "the configuration outlived its tunnel"
system_sc delete "WireGuardTunnel\$$name" >/dev/null
stop_probe

echo "the pipe closing takes the tunnel down"
start_probe
before=$(count "/uninstalltunnelservice\] \[$(interface)\]")
stop_probe
wait_for "its client's connection closed" "$log" || fail "the closed pipe left the tunnel up"
(($(count "/uninstalltunnelservice\] \[$(interface)\]") == before + 1)) || fail "no uninstall"

echo "a killed service's tunnel goes at its next start; the user's office tunnel stays"
start_probe
stale=$(interface)
service_pid=
for pid in $(pgrep -f 'kolra-tunneld\.exe'); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
    service_pid=$pid
  fi
done
[[ -n $service_pid ]] || fail "no service process"
kill -9 "$service_pid"
stop_probe
for _ in $(seq 100); do [[ $(state_of) == STOPPED ]] && break; sleep 0.1; done
[[ -f $programs/Data/tunnels/$stale.conf ]] || fail "the killed service left no record"
printf 'SERVICE_NAME: WireGuardTunnel$office\r\nDISPLAY_NAME: WireGuard Tunnel: office\r\nSERVICE_NAME: WireGuardTunnel$%s\r\n' \
  "$stale" >"$run/sc.out"
system_sc start KolraTunnel >/dev/null
wait_for "Stale tunnel $stale removed" "$log" || fail "the stale tunnel was not swept"
wait_for "WireGuardTunnel\$office left alone" "$log" || fail "office is not named as left alone"
! grep -q "/uninstalltunnelservice\] \[office\]" "$record" || fail "office was removed"
[[ ! -e $programs/Data/tunnels/$stale.conf ]] || fail "the stale record stayed"

echo "stopping the service takes its tunnels down; --sweep only while it is stopped"
start_probe
up_now=$(interface)
before=$(count "/uninstalltunnelservice\] \[$up_now\]")
! wine "$programs/kolra-tunneld.exe" --sweep >"$run/sweep.out" 2>&1 ||
  fail "--sweep ran beside the running service"
grep -q "is running" "$run/sweep.out" || fail "--sweep said: $(cat "$run/sweep.out")"
system_sc stop KolraTunnel >/dev/null
wait_for " stopped$" "$log" || fail "the service did not stop"
(($(count "/uninstalltunnelservice\] \[$up_now\]") == before + 1)) || fail "no uninstall at stop"
stop_probe
for _ in $(seq 100); do [[ $(state_of) == STOPPED ]] && break; sleep 0.1; done
wine "$programs/kolra-tunneld.exe" --sweep >"$run/sweep.out" 2>&1 || fail "--sweep failed"
system_sc delete KolraTunnel >/dev/null
echo "service: all checks passed"
