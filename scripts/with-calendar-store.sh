#!/bin/sh
# Runs a command inside a private D-Bus session in a temporary home, where the bus starts
# Evolution Data Server's source registry and calendar factory on demand: the integration test
# of the calendar backend never touches the user's own calendars.
#   scripts/with-calendar-store.sh COMMAND [ARG...]
set -eu
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmari-calendar.XXXXXX")
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
       XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- "$@" || status=$?
# The services the bus started end with it; give them a moment before their folders go.
sleep 1
rm -rf "$tmp"
exit $status
