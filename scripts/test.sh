#!/usr/bin/env bash
# Installs what is missing, builds everything with local test addresses and
# runs all tests; starts a virtual display when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests

# The engine runs every page in a sandbox made by bwrap. Where that cannot
# start, every test with a window would time out without a word, so say so now.
if ! sandbox_error=$(bwrap --unshare-pid --unshare-ipc --unshare-uts --die-with-parent \
                       --ro-bind / / --proc /proc --dev /dev true 2>&1); then
  if [[ -n "${WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS:-}" ]]; then
    echo "scripts/test.sh: the web engine's sandbox cannot start here (${sandbox_error});" >&2
    echo "  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set, so the tests run their pages without it." >&2
  else
    {
      echo "scripts/test.sh: the web engine's sandbox cannot start here:"
      echo "  ${sandbox_error}"
      echo "Every test that opens a window would time out. What to do:"
      if [[ "$sandbox_error" == *"Failed to make / slave"* ]]; then
        echo "- / is not a mount point: this is a chroot, or a container whose root folder is not"
        echo "  a mount of its own. Run the tests on the host or in a container started by docker or"
        echo "  podman, or make the root folder a mount point before entering it:"
        echo "  mount --bind DIR DIR, then chroot DIR."
      else
        echo "- the sandbox needs to create PID, IPC and UTS namespaces; allow that in the"
        echo "  container (or run the tests on the host)."
      fi
      echo "- Or, knowing that the test pages then run unsandboxed, switch the sandbox off yourself:"
      echo "  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 scripts/test.sh (this script never does)."
    } >&2
    exit 1
  fi
fi

# The real client binary is tested against a server on this port.
test_port=${SORRELKIT_TEST_PORT:-28917}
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

dbus-run-session -- ctest --test-dir build-test --output-on-failure -j"$(nproc)" "$@"
scripts/sanitize.sh
scripts/fuzz.sh
