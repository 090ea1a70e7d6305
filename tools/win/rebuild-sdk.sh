#!/usr/bin/env bash
# Rebuilds the Windows cross SDK from Debian's source packages into DEST (an sdk/ folder):
# Qt 6 qtbase, libcurl with Schannel, OpenSSL, the cpp-httplib and nlohmann-json headers, the
# MinGW runtime DLLs and a relocatable toolchain file. Takes about 25 minutes on 2 cores (Qt).
# Usage: rebuild-sdk.sh DEST
set -euo pipefail
dest=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
$SUDO apt-get install -y -qq --no-install-recommends dpkg-dev g++-mingw-w64-x86-64-posix \
  qt6-base-dev-tools cmake ninja-build perl nlohmann-json3-dev libcpp-httplib-dev \
  mingw-w64-tools zstd >/dev/null

# Source packages through a private apt configuration, so the system's lists stay as they are.
fetch_sources() {
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
  sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$work/apt/sources.list" || true
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && sed 's/^Types: deb$/Types: deb-src/' "$f" >"$work/apt/$(basename "$f")"
  done
  cat >"$work/apt/apt.conf" <<CONF
Dir::State::Lists "$work/apt/lists";
Dir::Cache "$work/apt/cache";
Dir::Etc::SourceList "$work/apt/sources.list";
Dir::Etc::SourceParts "$work/apt";
CONF
  export APT_CONFIG=$work/apt/apt.conf
  apt-get update -qq
  (cd "$work/src" && apt-get source -qq qt6-base=6.4.2+dfsg-10 curl=7.88.1-10+deb12u15)
  unset APT_CONFIG
}

write_toolchain() {
  cp "$here/mingw-toolchain.cmake" "$dest/mingw-toolchain.cmake"
}

build_qt() {
  local src build
  src=$(find "$work/src" -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
  build=$work/qt-build
  mkdir -p "$build"
  (cd "$build" && "$src/configure" -prefix "$dest/qt6-mingw" -xplatform win32-g++ \
    -qt-host-path /usr -release -shared -no-opengl -nomake examples -nomake tests -no-icu \
    -no-dbus -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre \
    -qt-doubleconversion -no-openssl -no-feature-sql -no-feature-printsupport -no-feature-xml \
    -no-feature-opengl -no-feature-vulkan -no-feature-tabletevent -- \
    -DCMAKE_TOOLCHAIN_FILE="$dest/mingw-toolchain.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -G Ninja)
  cmake --build "$build" --parallel "$jobs"
  cmake --install "$build"
  # Relocatable: the toolchain by a relative path, pkg-config files relative to themselves.
  sed -i "s|$dest/mingw-toolchain.cmake|\${CMAKE_CURRENT_LIST_DIR}/../../../../mingw-toolchain.cmake|" \
    "$dest/qt6-mingw/lib/cmake/Qt6/qt.toolchain.cmake"
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$dest"/qt6-mingw/lib/pkgconfig/Qt6*.pc
  sed -i "s|$dest/qt6-mingw|..|g" "$dest/qt6-mingw/bin/target_qt.conf"
}

build_curl() {
  local src
  src=$(find "$work/src" -maxdepth 1 -type d -name 'curl-*' | head -1)
  cmake -S "$src" -B "$work/curl-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$dest/mingw-toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$dest/mingw64" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DENABLE_UNICODE=ON -DCURL_DISABLE_LDAP=ON \
    -DCURL_DISABLE_LDAPS=ON -DCURL_ZLIB=OFF -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  cmake --build "$work/curl-build" --parallel "$jobs"
  cmake --install "$work/curl-build"
}

# OpenSSL 3.0 of Debian's source package, for the test helpers' HTTPS servers.
build_openssl() {
  (cd "$work/src" && APT_CONFIG=$work/apt/apt.conf apt-get source -qq openssl)
  local src
  src=$(find "$work/src" -maxdepth 1 -type d -name 'openssl-*' | head -1)
  (cd "$src" && ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- \
    --prefix="$dest/mingw64" --libdir=lib no-tests shared && make -j"$jobs" && make install_sw)
}

copy_headers_and_runtime() {
  cp /usr/include/httplib.h "$dest/mingw64/include/"
  cp -r /usr/include/nlohmann "$dest/mingw64/include/"
  mkdir -p "$dest/mingw64/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$dest/mingw64/share/cmake/"
  mkdir -p "$dest/mingw64/runtime"
  for dll in libgcc_s_seh-1.dll libstdc++-6.dll; do
    cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)" "$dest/mingw64/runtime/"
  done
  cp /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$dest/mingw64/runtime/"
}

mkdir -p "$dest/mingw64" "$dest/qt6-mingw"
write_toolchain
fetch_sources
build_qt
build_curl
build_openssl
copy_headers_and_runtime
echo "SDK rebuilt in $dest"
