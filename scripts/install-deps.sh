#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and run the connector API.
# `scripts/install-deps.sh build` installs only what building the library,
# connector_server and the reference bundle needs; with no argument (or `all`)
# also what the tests (with the Windows cross build run under Wine, and the
# fuzzers), benchmarks and API reference need.
set -euo pipefail

build_packages=(
  g++ cmake make
  libboost-log1.81-dev
  libutfcpp-dev libcli11-dev nlohmann-json3-dev
)
check_packages=(
  pkg-config libboost-thread1.81-dev
  libgtest-dev libgmock-dev libbenchmark-dev doxygen clang-format-14
  chromium
  g++-mingw-w64-x86-64-posix wine64 googletest
  clang-14 libclang-rt-14-dev
)

case "${1:-all}" in
  build) packages=("${build_packages[@]}") ;;
  all) packages=("${build_packages[@]}" "${check_packages[@]}") ;;
  *) echo "unknown package set '$1' (expected build or all)" >&2; exit 2 ;;
esac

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
