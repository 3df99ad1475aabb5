#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it.
# Extra arguments go to CMake, e.g. -DSORRELKIT_WEB_CLIENT_URL=http://127.0.0.1:8080/chart
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j"$(nproc)" --target sorrelkit
exec build/src/main/sorrelkit
