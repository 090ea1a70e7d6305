#!/usr/bin/env bash
# Installs what is missing, builds the client in Release into build-deb/ and makes the Debian
# package there: build-deb/kolra_{VERSION}_{ARCH}.deb. Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build-deb --target kolra-package-files
cd build-deb
cpack -G DEB
