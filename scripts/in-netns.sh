#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback device up, so that a
# test can listen on a fixed port (the bridge's 127.0.0.1:47811) without meeting another run.
#   scripts/in-netns.sh [--or-here] <command> [args...]
# Where no namespace can be made it fails, unless --or-here comes first: then the command runs in
# the machine's own network. That is for a test whose port no other test listens on (the update
# test's 18831), where its CTest resource lock alone keeps two runs apart.
set -euo pipefail
if [ "${1-}" = "--or-here" ]; then
  shift
  unshare -n -- true 2>/dev/null || exec "$@"
fi
exec unshare -n -- bash -c 'ip link set lo up && exec "$@"' in-netns "$@"
