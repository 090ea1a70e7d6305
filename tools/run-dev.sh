#!/usr/bin/env bash
# Installs what is missing, builds, starts the development control plane in the background and
# runs the client against it. The control plane stops when the client exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh

port="${KOLRA_DEV_PORT:-8443}"
data_dir="${TMPDIR:-/tmp}/kolra-devplane"
log="$data_dir.log"
mkdir -p "$data_dir"
build/kolra-devplane --port "$port" --data-dir "$data_dir" >"$log.out" 2>"$log" &
plane=$!
trap 'kill "$plane" 2>/dev/null || true; wait "$plane" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  grep -q "^listening on " "$log.out" 2>/dev/null && break
  if ! kill -0 "$plane" 2>/dev/null; then
    echo "The development control plane did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Development control plane: https://127.0.0.1:$port (log: $log)"

export KOLRA_CONTROL_PLANES="https://127.0.0.1:$port"
export KOLRA_CA_BUNDLE="$data_dir/ca.pem"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: running the client on a virtual X server (xvfb-run)."
  xvfb-run -a build/kolra "$@"
else
  build/kolra "$@"
fi
