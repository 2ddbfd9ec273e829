#!/bin/sh
# Runs a command inside a private D-Bus session in a temporary home, where the bus starts
# Evolution Data Server's source registry and calendar factory on demand: the integration test
# of the calendar backend never touches the user's own calendars.
#   scripts/with-calendar-store.sh [--no-glib-faults] COMMAND [ARG...]
# With --no-glib-faults the run fails when the command or a service of the session (the registry,
# the calendar factory) printed a GLib warning or critical; the session's standard error is
# passed on once the session has ended.
set -eu
strict=""
if [ "${1:-}" = "--no-glib-faults" ]; then
  strict=1
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--no-glib-faults] COMMAND [ARG...]" >&2
  exit 2
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmari-calendar.XXXXXX")
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
# The services read their settings from a key file of the temporary home. EDS's network monitor
# is "always-online": the tests run in network namespaces of their own, where GIO's monitor reports
# the network changed a moment after the calendar factory started, and EDS 3.46 handles that report
# for a backend still being made, before it has its source (the factory's critical
# e_source_unset_last_credentials_required_arguments: assertion 'E_IS_SOURCE (source)' when a
# calendar is opened just then).
mkdir -p "$tmp/config/glib-2.0/settings"
printf "[org/gnome/evolution-data-server]\nnetwork-monitor-gio-name='always-online'\n" \
  >"$tmp/config/glib-2.0/settings/keyfile"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
       XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" GSETTINGS_BACKEND=keyfile
unset DBUS_SESSION_BUS_ADDRESS
status=0
if [ -n "$strict" ]; then
  dbus-run-session -- "$@" 2>"$tmp/stderr" || status=$?
else
  dbus-run-session -- "$@" || status=$?
fi
# The services the bus started end with it; give them a moment before their folders go.
sleep 1
if [ -n "$strict" ]; then
  cat "$tmp/stderr" >&2
  if grep -E -e '-(CRITICAL|WARNING) \*\*' "$tmp/stderr" >/dev/null; then
    echo "$0: GLib warnings or criticals in the session (above)" >&2
    [ "$status" -ne 0 ] || status=1
  fi
fi
rm -rf "$tmp"
exit $status
