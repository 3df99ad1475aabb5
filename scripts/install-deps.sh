#!/usr/bin/env bash
# Installs the Debian packages the client needs to build, run and be tested.
# Safe to run again: apt-get skips what is already there.
#   --tests, --fuzz   what the tests and the fuzz targets need besides
#   --sandbox         bwrap alone, for the sandbox check that comes before the rest
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtk-4-dev libwebkitgtk-6.0-dev libx11-dev bubblewrap
  libcurl4-openssl-dev libsodium-dev nlohmann-json3-dev libzip-dev
  fonts-noto-cjk ca-certificates
)
for option in "$@"; do
  case "$option" in
    --sandbox) packages=(bubblewrap); break ;;
    --tests) packages+=(libgtest-dev googletest libcpp-httplib-dev libssl-dev openssl minisign zip unzip curl
                        xvfb xauth dbus dbus-x11 python3 libxtst-dev desktop-file-utils) ;;
    # libFuzzer and the sanitizers' runtime come with clang.
    --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "scripts/install-deps.sh: these Debian packages are missing: ${missing[*]}" >&2
    echo "Installing them needs root, and sudo is not installed: run the script as root," >&2
    echo "or install sudo (as root: apt-get install sudo) and give your user its rights." >&2
    exit 1
  fi
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
