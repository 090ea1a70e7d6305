#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the whole test suite: the
# native build, then the Windows build's test programs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh -DKOLRA_WERROR=ON
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 300)
bash tools/build-windows.sh
ctest --preset windows -j"$(nproc)"
