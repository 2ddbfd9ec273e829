#!/bin/sh
# Runs the command in a network namespace of its own with the loopback device up, so that a test
# on a fixed port meets no other test; where no namespace can be made, runs it as it is.
if unshare -n -- true 2>/dev/null; then
  exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
