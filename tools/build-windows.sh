#!/usr/bin/env bash
# Cross-builds the Windows client and its test programs into build-windows/ with the MinGW SDK:
# kolra.exe runs from there under Wine, with its DLLs and plugins beside it.
# The SDK is unpacked, or rebuilt from Debian's source packages, into a cache outside the tree
# (tools/win/sdk.sh); a rebuild that cannot finish ends this script, naming the package and step.
# Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

if ! sdk=$(bash tools/win/sdk.sh); then
  echo "The Windows SDK is not ready (see above); README.md, \"The Windows SDK\", says what a rebuild needs." >&2
  exit 1
fi
export KOLRA_WIN_SDK=$sdk
cmake --preset windows "$@" >/dev/null
cmake --build --preset windows
