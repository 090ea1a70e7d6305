#!/usr/bin/env bash
# Makes the Windows cross SDK ready in a cache outside the tree and prints its path: the SDK
# from ../shared/windows/kolra-win-sdk.tar.zst (beside the repository; KOLRA_WIN_SDK_TARBALL
# names another file), checked against its sha256 and unpacked, or, without that tarball,
# rebuilt from Debian's source packages (rebuild-sdk.sh). The libraries that came after the
# shipped SDK are then built on top of it, once. Progress goes to standard error.
# The cache is ${XDG_CACHE_HOME:-~/.cache}/kolra-win-sdk/<sha256>; one build at a time makes it.
set -euo pipefail
cd "$(dirname "$0")/../.."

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

mkdir -p "$(dirname "$cache")"
exec 9>"$cache.lock"
flock 9
if [[ ! -f $cache/sdk/mingw-toolchain.cmake ]]; then
  rm -rf "$cache.part"
  mkdir -p "$cache.part"
  if [[ -f $tarball ]]; then
    echo "$SDK_SHA256  $tarball" | sha256sum --check --quiet -
    zstd -dc "$tarball" | tar -x -C "$cache.part"
  else
    echo "no SDK tarball at $tarball; rebuilding the SDK from Debian's source packages" >&2
    bash tools/win/rebuild-sdk.sh "$cache.part/sdk" >&2
  fi
  rm -rf "$cache"
  mv "$cache.part" "$cache"
fi
# A rebuilt SDK lists its packages; the shipped one is named by its tarball.
if [[ ! -f $cache/sdk/VERSIONS ]]; then
  echo "shipped kolra-win-sdk.tar.zst $SDK_SHA256" >"$cache/sdk/VERSIONS"
fi
if bash tools/win/rebuild-sdk.sh --extras-missing "$cache/sdk"; then
  echo "building the SDK's newer libraries into $cache/sdk" >&2
  bash tools/win/rebuild-sdk.sh --extras "$cache/sdk" >&2
fi
echo "$cache/sdk"
