#!/usr/bin/env bash
# Installs the Debian packages that building and testing Trellis need, when
# any is missing. Runs apt-get as root, or through sudo for another user.
set -euo pipefail

packages=(
  build-essential cmake pkg-config g++ g++-12 clang-14 libclang-rt-14-dev clang-format-14
  libxml2-dev librapidxml-dev rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  libsystemd-dev dbus-daemon libglib2.0-bin python3 python3-dbus python3-gi python3-xmltodict
  e2fsprogs binutils dpkg-dev file
  scdoc man-db lintian systemd dbus-user-session
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
