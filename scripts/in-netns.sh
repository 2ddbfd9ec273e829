#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback device up, so that a
# test can listen on a fixed port (the bridge's 127.0.0.1:47811) without meeting another run.
#   scripts/in-netns.sh <command> [args...]
set -euo pipefail
exec unshare -n -- bash -c 'ip link set lo up && exec "$@"' in-netns "$@"
