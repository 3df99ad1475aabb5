#!/usr/bin/env bash
# Installs what is missing, builds the client into build/ and starts it.
# Extra arguments go to CMake, e.g. -DSORRELKIT_WEB_CLIENT_URL=http://127.0.0.1:8080/chart
# They hold for this run only: every run configures build/ afresh, so a later
# plain scripts/run.sh builds the product settings again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --fresh -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j"$(nproc)" --target sorrelkit
exec build/bin/sorrelkit
