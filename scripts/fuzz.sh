#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each briefly from its seed corpus;
# fails on any finding.
#   scripts/fuzz.sh [seconds per target, default 10] [target ...]
# Targets: feed version settings url minisign zip command_line bridge. Findings go to
# build-fuzz/findings/; inputs found on the way to build-fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(feed version settings url minisign zip command_line bridge)

scripts/install-deps.sh --fuzz

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORRELKIT_BUILD_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/%/_fuzz}"

mkdir -p build-fuzz/findings
failed=0
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  # New inputs land in the first folder; the seeds in the repository stay as they are.
  if build-fuzz/bin/"${t}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="build-fuzz/findings/$t-" "build-fuzz/corpus/$t" "fuzz/corpus/$t" \
       >"build-fuzz/findings/$t.log" 2>&1; then
    echo "fuzz $t: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "build-fuzz/findings/$t.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz $t: FINDING" >&2
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "build-fuzz/findings/$t.log" >&2 || tail -20 "build-fuzz/findings/$t.log" >&2
    failed=1
  fi
done
exit $failed
