#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ and runs the tests that need no display; any finding (memory
# error, leak, undefined behaviour) fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests

test_port=${SORRELKIT_TEST_PORT:-28917}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSORRELKIT_BUILD_TESTS=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DSORRELKIT_WEB_CLIENT_URL="http://127.0.0.1:${test_port}/chart" \
  -DSORRELKIT_UPDATE_ENDPOINT="https://127.0.0.1:$((test_port + 1))/sorrelkit/stable/{{target}}/latest.json"
cmake --build build-sanitize -j"$(nproc)"

# The allocation-failure test needs malloc to fail rather than the sanitizer
# to report the oversized request.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" -LE gui
