#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test Kolra.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libssl-dev libcurl4-openssl-dev openssl ca-certificates
  nlohmann-json3-dev libcpp-httplib-dev zlib1g-dev libbenchmark-dev
  fonts-noto-color-emoji fonts-liberation2 xvfb xauth python3
  wireguard-tools wireguard-go iproute2 iputils-ping passwd util-linux nftables systemd
  g++-mingw-w64-x86-64 clang-format locales
  dpkg-dev file lintian desktop-file-utils appstream
  g++-mingw-w64-x86-64-posix zstd wine wine64 osslsigncode nsis xdotool
  qtkeychain-qt6-dev libsecret-1-0 dbus-daemon gnome-keyring libsecret-tools
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
