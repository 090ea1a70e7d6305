#!/usr/bin/env bash
# Installs what is missing, builds the client and the development control plane, starts the
# control plane in the background and runs the client against it. The control plane stops when
# the client exits: quit from the tray menu, or press Ctrl+C here. While another Kolra of this
# user runs, the client hands over to it, says so and ends, and so does this script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

mkdir -p build
build_log=build/run-dev-build.log
echo "Building the client and the development control plane (full log: $build_log)..."
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build build --target kolra kolra-devplane; } >"$build_log" 2>&1; then
  echo "The build failed; its last lines:" >&2
  tail -n 30 "$build_log" >&2
  exit 1
fi

# A private directory of this run: the control plane's data and log, removed at the end.
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/kolra-dev.XXXXXX")
port="${KOLRA_DEV_PORT:-8443}"
log="$run_dir/devplane.log"
build/kolra-devplane --port "$port" --data-dir "$run_dir/data" >"$run_dir/devplane.out" 2>"$log" &
plane=$!
trap 'kill "$plane" 2>/dev/null || true; wait "$plane" 2>/dev/null || true; rm -rf "$run_dir"' EXIT

not_started() {
  echo "The development control plane did not start ($1); its last lines:" >&2
  tail -n 20 "$log" >&2
  exit 1
}

for _ in $(seq 1 100); do
  grep -q "^listening on " "$run_dir/devplane.out" 2>/dev/null && break
  kill -0 "$plane" 2>/dev/null || not_started "it ended"
  sleep 0.1
done
grep -q "^listening on " "$run_dir/devplane.out" || not_started "no answer within 10 s"
echo "Development control plane: https://127.0.0.1:$port (log: $log)"
echo "Closing the window hides it in the tray where the desktop shows one, and quits otherwise;"
echo "quit from the tray menu, or press Ctrl+C here."

export KOLRA_CONTROL_PLANES="https://127.0.0.1:$port"
export KOLRA_CA_BUNDLE="$run_dir/data/ca.pem"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: running the client on a virtual X server (xvfb-run)."
  xvfb-run -a build/kolra "$@"
else
  build/kolra "$@"
fi
