#!/usr/bin/env bash
# Installs what is missing, builds the client into build/ and starts it.
# Extra arguments go to CMake, e.g. -DSORRELKIT_WEB_CLIENT_URL=http://127.0.0.1:8080/chart
# They hold for this run only: every run configures build/ afresh, so a later
# plain scripts/run.sh builds the product settings again.
set -euo pipefail
cd "$(dirname "$0")/.."

# The client opens a window: without a display it would build for minutes
# and then stop, so look for one first.

# Whether a server accepts connections on one of these local sockets ("@name"
# is an abstract one). A server that ended unclean leaves its socket file
# behind, so only a connection tells. Perl's Socket module is part of every
# Debian system.
accepts() {
  perl -MSocket -e 'for my $path (@ARGV) {
                      $path =~ s/^@/\0/;
                      socket(my $s, AF_UNIX, SOCK_STREAM, 0) or exit 1;
                      exit 0 if connect($s, pack_sockaddr_un($path));
                    }
                    exit 1' "$@"
}

display_problem() {
  local why=()
  if [[ -n "${WAYLAND_DISPLAY:-}" ]]; then
    local socket=$WAYLAND_DISPLAY
    [[ $socket == /* ]] || socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket"
    accepts "$socket" && return 0
    why+=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY, but no Wayland compositor listens at $socket")
  fi
  if [[ -n "${DISPLAY:-}" ]]; then
    # [host]:number[.screen]
    local host=${DISPLAY%:*} number=${DISPLAY##*:}
    number=${number%%.*}
    if [[ ! $number =~ ^[0-9]+$ ]]; then
      why+=("DISPLAY=$DISPLAY is not of the form [host]:number[.screen]")
    elif [[ -z $host || $host == unix ]]; then
      # A local server listens on an abstract socket, a socket file, or both.
      accepts "@/tmp/.X11-unix/X$number" "/tmp/.X11-unix/X$number" && return 0
      why+=("DISPLAY=$DISPLAY, but no X server listens at /tmp/.X11-unix/X$number")
    else
      (exec 3<>"/dev/tcp/$host/$((6000 + number))") 2>/dev/null && return 0
      why+=("DISPLAY=$DISPLAY, but no X server answers at $host port $((6000 + number))")
    fi
  fi
  [[ ${#why[@]} -eq 0 ]] && why=("neither DISPLAY nor WAYLAND_DISPLAY is set")
  local IFS=';'
  echo "${why[*]}"
}
problem=$(display_problem)
if [[ -n $problem ]]; then
  {
    echo "scripts/run.sh: no display to open the client's window on: ${problem//;/; }."
    echo "Start it from a desktop session, over ssh -X, or on a virtual display, e.g.:"
    echo "  apt-get install xvfb; Xvfb :99 & DISPLAY=:99 scripts/run.sh"
  } >&2
  exit 1
fi
scripts/check-sandbox.sh scripts/run.sh "The client would show a black window and die (exit 133)"

scripts/install-deps.sh
cmake --fresh -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j"$(nproc)" --target sorrelkit
exec build/bin/sorrelkit
