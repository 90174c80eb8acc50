#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and run the connector API.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libboost-log1.81-dev libboost-thread1.81-dev
  libutfcpp-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev doxygen
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
