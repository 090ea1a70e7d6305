#!/usr/bin/env bash
# Rebuilds the Windows SDK from Debian's source packages as a clone without ../shared does
# (tools/win/sdk.sh finding no tarball, with its cache in a temporary folder), then cross-builds
# the SDK check program (sdk_check/) with it and runs it under Wine in a prefix of its own.
# First, a rebuild that cannot finish must name the package and the step.
# Skipped (77) unless KOLRA_TEST_SDK_REBUILD=1: the rebuild takes 10 to 30 minutes.
# Usage: sdk_rebuild.sh SOURCE_DIR
set -euo pipefail
source_dir=$(realpath "$1")
if [[ ${KOLRA_TEST_SDK_REBUILD:-} != 1 ]]; then
  echo "the SDK rebuild runs only with KOLRA_TEST_SDK_REBUILD=1; skipping"
  exit 77
fi
work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  if [[ -d $WINEPREFIX ]]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/broken/sdk"
: >"$work/broken/sdk/VERSIONS"
if bash "$source_dir/tools/win/rebuild-sdk.sh" --extras "$work/broken/sdk" 2>"$work/broken.log"; then
  fail "extras built into an SDK without its toolchain"
fi
grep -q "SDK rebuild failed: package qtkeychain, step configure" "$work/broken.log" ||
  fail "the failure does not name the package and step: $(cat "$work/broken.log")"

start=$SECONDS
sdk=$(XDG_CACHE_HOME=$work/cache KOLRA_WIN_SDK_TARBALL=$work/no-tarball \
  bash "$source_dir/tools/win/sdk.sh")
echo "SDK rebuilt in $((SECONDS - start)) s into $sdk"
cat "$sdk/VERSIONS"
for package in qt6-base curl openssl qtkeychain; do
  grep -q "^source $package " "$sdk/VERSIONS" || fail "VERSIONS does not list $package"
done

cmake -S "$source_dir/tests/windows/sdk_check" -B "$work/check" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$sdk/mingw-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/check"
# The DLLs and the offscreen platform beside the program, as in a Windows build folder.
cp "$sdk"/qt6-mingw/bin/Qt6{Core,Gui,Widgets,Network}.dll "$sdk"/mingw64/bin/*.dll \
  "$sdk"/mingw64/runtime/*.dll "$work/check/"
mkdir -p "$work/check/platforms"
cp "$sdk/qt6-mingw/plugins/platforms/qoffscreen.dll" "$work/check/platforms/"

wineboot --init >/dev/null 2>&1
output=$(wine "$work/check/sdk_check.exe" -platform offscreen 2>&1) || fail "sdk_check: $output"
echo "$output"
grep -q "^sdk check passed" <<<"$output" || fail "the SDK check did not pass"
echo "SDK rebuild and check passed in $((SECONDS - start)) s"
