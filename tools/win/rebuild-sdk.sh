#!/usr/bin/env bash
# Rebuilds the Windows cross SDK from Debian's source packages into DEST (an sdk/ folder): Qt 6
# qtbase, libcurl with Schannel, OpenSSL, QtKeychain (the Credential Manager), the cpp-httplib
# and nlohmann-json headers, the MinGW runtime DLLs and a relocatable toolchain file.
# Each source package is taken at the newest version the archives offer; when its download fails
# the next older one is tried (the main archive after the security archive, say). DEST/VERSIONS
# lists the source and host packages used.
# --extras builds only the libraries that came after the shipped SDK (EXTRAS) into an existing
# DEST, each one that VERSIONS does not list yet; --extras-missing succeeds when one is missing.
# A step that fails ends the rebuild naming the package and the step, with the end of its log.
# Takes 17 to 22 minutes with 6 jobs on a shared 15-core machine (mostly Qt) and about 3 GB in
# the temporary folder; README.md says more.
# Usage: rebuild-sdk.sh [--extras | --extras-missing] DEST
set -euo pipefail
mode=all
if [[ ${1:-} == --extras || ${1:-} == --extras-missing ]]; then
  mode=${1#--}
  shift
fi
dest=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
readonly EXTRAS=(qtkeychain)

listed() { grep -qs "^source $1 " "$dest/VERSIONS"; }
if [[ $mode == extras-missing ]]; then
  for extra in "${EXTRAS[@]}"; do if ! listed "$extra"; then exit 0; fi; done
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/logs" "$work/src"

# Runs one step of one package with its output in a log of its own. The step runs apart (not as
# a condition), so that each of its commands that fails ends it.
step() {
  local package=$1 name=$2 status=0
  shift 2
  local log="$work/logs/$package-$name.log"
  echo "  $package: $name" >&2
  "$@" >"$log" 2>&1 </dev/null &
  wait $! || status=$?
  if ((status != 0)); then
    echo "SDK rebuild failed: package $package, step $name (exit status $status)." >&2
    echo "The end of its log:" >&2
    tail -n 30 "$log" | sed 's/^/  | /' >&2
    exit 1
  fi
}

install_host_packages() {
  local sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends dpkg-dev \
    g++-mingw-w64-x86-64-posix qt6-base-dev-tools cmake ninja-build perl nlohmann-json3-dev \
    libcpp-httplib-dev mingw-w64-tools zstd
}

# A private apt configuration with the deb-src twins of the system's sources, for the system's
# release ($1 = own) or with its code name replaced by Debian's current stable ($1 = stable);
# the system's own lists stay as they are.
apt_config() {
  local dir=$work/apt-$1 codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/parts"
  local rename=(cat)
  if [[ $1 == stable ]]; then rename=(sed -E "s/\\b$codename\\b/stable/g"); fi
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" | "${rename[@]}" >"$dir/parts/$(basename "$f")"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" | "${rename[@]}" >"$dir/parts/$(basename "$f")"
  done
  cat >"$dir/apt.conf" <<CONF
Dir::State::Lists "$dir/lists";
Dir::Cache "$dir/cache";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$dir/parts";
CONF
  APT_CONFIG=$dir/apt.conf apt-get update -qq ||
    echo "apt-get update reported errors; going on with the lists it could read"
}

# The versions of source package $1 that the archives of APT_CONFIG offer, newest first.
source_versions() {
  local versions sorted=() version i
  mapfile -t versions < <(apt-cache showsrc "$1" 2>/dev/null |
    awk -v p="$1" '/^Package: /{ name = $2 } /^Version: / && name == p { print $2 }' | sort -u)
  for version in "${versions[@]}"; do
    i=0
    while ((i < ${#sorted[@]})) && dpkg --compare-versions "${sorted[i]}" gt "$version"; do
      i=$((i + 1))
    done
    sorted=("${sorted[@]:0:i}" "$version" "${sorted[@]:i}")
  done
  if ((${#sorted[@]} > 0)); then printf '%s\n' "${sorted[@]}"; fi
}

# Only the upstream tarball of $1=$2 into $3, checked against the sha256 of the signed index.
fetch_upstream_tarball() {
  local uri name size hash
  while read -r uri name size hash; do
    [[ $name == *.orig.tar.* ]] || continue
    /usr/lib/apt/apt-helper download-file "${uri//\'/}" "$3/$name" "$hash" &&
      tar -xf "$3/$name" -C "$3" && return 0
  done < <(apt-get source --print-uris -qq "$1=$2")
  return 1
}

# Fetches and unpacks source package $1 into $work/src/$1, newest version first, and notes the
# version in $work/src/$1.version for VERSIONS. With $2 = newer-ok (a library that needs no
# match with a host package) Debian's stable release is tried after the system's, and a version
# whose Debian files cannot be had is taken as its upstream tarball alone.
fetch_source() {
  local package=$1 dir=$work/src/$1 release version
  local releases=(own)
  if [[ ${2:-} == newer-ok ]]; then releases+=(stable); fi
  for release in "${releases[@]}"; do
    [[ -f $work/apt-$release/apt.conf ]] || apt_config "$release"
    export APT_CONFIG=$work/apt-$release/apt.conf
    for version in $(source_versions "$package"); do
      rm -rf "$dir" && mkdir -p "$dir"
      if (cd "$dir" && apt-get source -qq "$package=$version"); then
        echo "source $package $version" >"$dir.version"
        return 0
      fi
      echo "$package $version: the source package could not be fetched whole"
      if [[ ${2:-} == newer-ok ]] && fetch_upstream_tarball "$package" "$version" "$dir"; then
        echo "source $package $version upstream-tarball" >"$dir.version"
        return 0
      fi
    done
  done
  echo "no version of the source package $package could be fetched"
  return 1
}

source_dir() { find "$work/src/$1" -mindepth 1 -maxdepth 1 -type d | head -1; }

write_toolchain() {
  cp "$here/mingw-toolchain.cmake" "$dest/mingw-toolchain.cmake"
}

configure_qt() {
  mkdir -p "$work/qt-build"
  cd "$work/qt-build"
  "$(source_dir qt6-base)/configure" -prefix "$dest/qt6-mingw" -xplatform win32-g++ \
    -qt-host-path /usr -release -shared -no-opengl -nomake examples -nomake tests -no-icu \
    -no-dbus -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre \
    -qt-doubleconversion -no-openssl -no-feature-sql -no-feature-printsupport -no-feature-xml \
    -no-feature-opengl -no-feature-vulkan -no-feature-tabletevent -- \
    -DCMAKE_TOOLCHAIN_FILE="$dest/mingw-toolchain.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -G Ninja
}

install_qt() {
  cmake --install "$work/qt-build"
  # Relocatable: the toolchain by a relative path, pkg-config files relative to themselves.
  sed -i "s|$dest/mingw-toolchain.cmake|\${CMAKE_CURRENT_LIST_DIR}/../../../../mingw-toolchain.cmake|" \
    "$dest/qt6-mingw/lib/cmake/Qt6/qt.toolchain.cmake"
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$dest"/qt6-mingw/lib/pkgconfig/Qt6*.pc
  sed -i "s|$dest/qt6-mingw|..|g" "$dest/qt6-mingw/bin/target_qt.conf"
}

configure_curl() {
  cmake -S "$(source_dir curl)" -B "$work/curl-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$dest/mingw-toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$dest/mingw64" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DENABLE_UNICODE=ON -DCURL_DISABLE_LDAP=ON \
    -DCURL_DISABLE_LDAPS=ON -DCURL_ZLIB=OFF -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

configure_openssl() {
  cd "$(source_dir openssl)"
  ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$dest/mingw64" \
    --libdir=lib no-tests shared
}

build_openssl() { make -C "$(source_dir openssl)" -j"$jobs"; }
install_openssl() { make -C "$(source_dir openssl)" install_sw; }

configure_qtkeychain() {
  local src
  src=$(source_dir qtkeychain)
  # From 0.14 on QtKeychain hands MSVC's /utf-8 to every Windows compiler; MinGW's g++ takes it
  # for a file name, and reads UTF-8 sources without it.
  sed -i 's|add_definitions( /utf-8 -DUNICODE )|add_definitions( -DUNICODE )|' \
    "$src/qtkeychain/CMakeLists.txt"
  cmake -S "$src" -B "$work/qtkeychain-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$dest/mingw-toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$dest/mingw64" \
    -DBUILD_WITH_QT6=ON -DBUILD_SHARED_LIBS=ON -DBUILD_TRANSLATIONS=OFF \
    -DBUILD_TEST_APPLICATION=OFF -DUSE_CREDENTIAL_STORE=ON
}

copy_headers_and_runtime() {
  cp /usr/include/httplib.h "$dest/mingw64/include/"
  cp -r /usr/include/nlohmann "$dest/mingw64/include/"
  mkdir -p "$dest/mingw64/share/cmake" "$dest/mingw64/runtime"
  cp -r /usr/share/cmake/nlohmann_json "$dest/mingw64/share/cmake/"
  local dll
  for dll in libgcc_s_seh-1.dll libstdc++-6.dll; do
    cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)" "$dest/mingw64/runtime/"
  done
  cp /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$dest/mingw64/runtime/"
}

list_host_packages() {
  dpkg-query -W -f='host ${Package} ${Version}\n' g++-mingw-w64-x86-64-posix \
    mingw-w64-x86-64-dev qt6-base-dev-tools nlohmann-json3-dev libcpp-httplib-dev \
    >>"$dest/VERSIONS"
}

# A package's version goes into VERSIONS once the package is installed.
record_version() { cat "$work/src/$1.version" >>"$dest/VERSIONS"; }

# The configure, build and install steps of a package built with CMake.
cmake_package() {
  local package=$1
  step "$package" configure "configure_$package"
  step "$package" build cmake --build "$work/$package-build" --parallel "$jobs"
  step "$package" install cmake --install "$work/$package-build"
  record_version "$package"
}

build_base() {
  mkdir -p "$dest/mingw64" "$dest/qt6-mingw"
  echo "# The Debian source and host packages this SDK was built from." >"$dest/VERSIONS"
  write_toolchain
  step qt6-base fetch fetch_source qt6-base
  step qt6-base configure configure_qt
  step qt6-base build cmake --build "$work/qt-build" --parallel "$jobs"
  step qt6-base install install_qt
  record_version qt6-base
  step curl fetch fetch_source curl
  cmake_package curl
  step openssl fetch fetch_source openssl
  step openssl configure configure_openssl
  step openssl build build_openssl
  step openssl install install_openssl
  record_version openssl
  step headers-and-runtime copy copy_headers_and_runtime
  step host-packages list list_host_packages
}

build_extras() {
  local extra
  for extra in "${EXTRAS[@]}"; do
    listed "$extra" && continue
    step "$extra" fetch fetch_source "$extra" newer-ok
    cmake_package "$extra"
  done
}

step host-packages install install_host_packages
if [[ $mode == all ]]; then build_base; fi
build_extras
echo "SDK ready in $dest" >&2
