#!/usr/bin/env bash
# Installs what is missing, builds the client in Release into build-deb/ and makes the Debian
# package there: build-deb/kolra_{VERSION}_{ARCH}.deb. Extra arguments go to CMake. Every run
# configures afresh from its own arguments, so a setting given to an earlier run does not stay;
# what was compiled before is reused where the flags are the same. The build carries Debian's
# hardening flags (cmake/debian_hardening.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --fresh -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build-deb --target kolra-package-files
cd build-deb
cpack -G DEB
