#!/usr/bin/env bash
# Stops with what to do when the web engine's page sandbox cannot start here.
#   scripts/check-sandbox.sh CALLER WHAT_FAILS
# CALLER is the script the advice names; WHAT_FAILS says what would go wrong
# without the sandbox. Needs only bwrap, so it can come before the package step.
set -euo pipefail
cd "$(dirname "$0")/.."
caller=$1 what_fails=$2

command -v bwrap >/dev/null 2>&1 || scripts/install-deps.sh --sandbox

# The namespaces and mounts the engine asks bwrap for.
if sandbox_error=$(bwrap --unshare-pid --unshare-ipc --unshare-uts --die-with-parent \
                     --ro-bind / / --proc /proc --dev /dev true 2>&1); then
  exit 0
fi
if [[ -n "${WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS:-}" ]]; then
  echo "$caller: the web engine's sandbox cannot start here (${sandbox_error});" >&2
  echo "  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set, so pages run without it." >&2
  exit 0
fi
{
  echo "$caller: the web engine's sandbox cannot start here:"
  echo "  ${sandbox_error}"
  echo "${what_fails}. What to do:"
  if [[ "$sandbox_error" == *"Failed to make / slave"* ]]; then
    echo "- / is not a mount point: this is a chroot, or a container whose root folder is not"
    echo "  a mount of its own. Run on the host or in a container started by docker or podman,"
    echo "  or make the root folder a mount point, with the mounts inside it, before entering:"
    echo "  mount --rbind DIR DIR, then chroot DIR. (Plain --bind hides the /proc, /sys and"
    echo "  /dev mounted inside DIR.)"
    if [[ $(id -u) -ne 0 ]]; then
      echo "  Inside a chroot run $caller as root: the kernel gives other users no namespaces there."
    fi
  elif [[ "$sandbox_error" == *"/proc/sys/kernel/overflowuid"* ]]; then
    echo "- /proc is not mounted here, as in a chroot entered after mount --bind DIR DIR, which"
    echo "  hides the /proc, /sys and /dev mounted inside DIR. Leave it, undo that mount and use"
    echo "  mount --rbind DIR DIR instead, then chroot DIR."
  elif [[ $(id -u) -ne 0 ]]; then
    echo "- as a user other than root, bwrap needs user namespaces. Inside a chroot the kernel"
    echo "  gives them to no one but root: run $caller as root there. Elsewhere allow"
    echo "  unprivileged user namespaces (sysctl user.max_user_namespaces), also in a container,"
    echo "  or run as root."
  else
    echo "- the sandbox needs to create PID, IPC and UTS namespaces; allow that in the"
    echo "  container, or run on the host."
  fi
  echo "- Or, knowing that the pages then run unsandboxed, switch the sandbox off yourself:"
  echo "  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 $caller (no script here ever does)."
} >&2
exit 1
