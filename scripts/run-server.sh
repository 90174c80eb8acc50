#!/usr/bin/env bash
# Builds the connector API and runs connector_server with the reference
# connector bundle. Extra arguments go to connector_server (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release \
      -DCONNECTOR_BUILD_TESTS=OFF -DCONNECTOR_BUILD_BENCHMARKS=OFF -DCONNECTOR_BUILD_EXAMPLES=OFF
cmake --build build/release -j "$(nproc)" --target connector_server reference_connector
exec build/release/bin/connector_server "$@"
