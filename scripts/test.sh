#!/usr/bin/env bash
# Installs what is missing, builds everything with local test addresses and
# runs all tests; starts a virtual display when there is none.
#   scripts/test.sh [ctest arguments]   e.g. -R Popup, or --repeat until-fail:3
# The arguments go to ctest. When a test fails the script stops there, before
# the sanitizer and fuzz steps.
set -euo pipefail
cd "$(dirname "$0")/.."

# Checked first: it needs no package, and the package step takes minutes
# on a new machine.
# The real client binary is tested against a server on this port, and its
# update feed address uses the next one.
test_port=${SORRELKIT_TEST_PORT:-28917}
if [[ ! $test_port =~ ^[1-9][0-9]{0,4}$ ]] || (( test_port > 65534 )); then
  echo "scripts/test.sh: SORRELKIT_TEST_PORT=$test_port is not a port number below 65535." >&2
  exit 1
fi
for port in "$test_port" "$((test_port + 1))"; do
  # Bound as the test server binds it: a port only in TIME_WAIT is no obstacle.
  # Perl's Socket module is part of every Debian system, so this needs no package.
  if ! perl -MSocket -e 'socket(my $s, AF_INET, SOCK_STREAM, 0) or exit 1;
                         setsockopt($s, SOL_SOCKET, SO_REUSEADDR, 1) or exit 1;
                         bind($s, pack_sockaddr_in($ARGV[0], inet_aton("127.0.0.1"))) or exit 1' "$port"; then
    echo "scripts/test.sh: port $port on 127.0.0.1 is taken; the tests need ports $test_port and $((test_port + 1))." >&2
    echo "  SORRELKIT_TEST_PORT=N makes them N and N+1; choose an N with both free, below the" >&2
    echo "  ephemeral range (32768 and up), e.g.: SORRELKIT_TEST_PORT=$((test_port + 100)) scripts/test.sh" >&2
    exit 1
  fi
done

# Without the engine's sandbox every test with a window would time out
# without a word; this needs only bwrap, so it comes before the package step.
scripts/check-sandbox.sh scripts/test.sh "Every test that opens a window would time out"

scripts/install-deps.sh --tests

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORRELKIT_BUILD_TESTS=ON \
  -DSORRELKIT_WEB_CLIENT_URL="http://127.0.0.1:${test_port}/chart" \
  -DSORRELKIT_UPDATE_ENDPOINT="https://127.0.0.1:$((test_port + 1))/sorrelkit/stable/{{target}}/latest.json"
cmake --build build-test -j"$(nproc)"

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" ]]; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  [[ -s "$work/display" ]] || { cat "$work/xvfb.log"; echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$work/display")"
fi
unset WAYLAND_DISPLAY
export GTK_A11Y=none
# A private runtime folder keeps the engine from leaving folders in $HOME.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"

# A test with a window (label gui) takes two of these slots: one such test
# for every two cores, and the rest in between.
dbus-run-session -- ctest --test-dir build-test --output-on-failure -j"$(nproc)" "$@"
scripts/sanitize.sh
scripts/fuzz.sh
