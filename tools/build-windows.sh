#!/usr/bin/env bash
# Cross-builds the Windows client and its test programs into build-windows/ with the MinGW SDK:
# kolra.exe runs from there under Wine, with its DLLs and plugins beside it.
# The SDK comes from ../shared/windows/kolra-win-sdk.tar.zst (beside the repository), checked
# against its sha256 and unpacked into a cache outside the tree; without that tarball it is
# rebuilt from Debian's source packages into the same cache (tools/win/rebuild-sdk.sh).
# Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

readonly SDK_SHA256=2434de8c2c256f9f00c6537d8cafd68f6818ded2eacc3648ce158d82e7cbfaed
# ../shared beside the repository; in a git worktree, beside the main working tree.
sdk_tarball() {
  local main
  main=$(dirname "$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || echo .)")
  for dir in ../shared/windows "$main/../shared/windows"; do
    if [[ -f $dir/kolra-win-sdk.tar.zst ]]; then echo "$dir/kolra-win-sdk.tar.zst"; return; fi
  done
  echo ../shared/windows/kolra-win-sdk.tar.zst
}
tarball=${KOLRA_WIN_SDK_TARBALL:-$(sdk_tarball)}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kolra-win-sdk/$SDK_SHA256

if [[ ! -f $cache/sdk/mingw-toolchain.cmake ]]; then
  rm -rf "$cache.part"
  mkdir -p "$cache.part"
  if [[ -f $tarball ]]; then
    echo "$SDK_SHA256  $tarball" | sha256sum --check --quiet -
    zstd -dc "$tarball" | tar -x -C "$cache.part"
  else
    echo "no SDK tarball at $tarball; rebuilding the SDK from Debian's sources"
    bash tools/win/rebuild-sdk.sh "$cache.part/sdk"
  fi
  rm -rf "$cache"
  mv "$cache.part" "$cache"
fi

export KOLRA_WIN_SDK=$cache/sdk
cmake --preset windows "$@" >/dev/null
cmake --build --preset windows
