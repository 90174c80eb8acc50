#!/usr/bin/env bash
# Builds the connector API and runs connector_server with the reference
# connector bundle. Extra arguments go to connector_server (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"
exec build/release/bin/connector_server "$@"
