#!/usr/bin/env bash
# `make run`: velmari of the local build variant on the local stand-in of the online service, so
# that a newcomer can sign in, write and schedule on a machine with no account anywhere.
#
#   scripts/run-local.sh [PROGRAM]     (default build/release/velmari-local)
#
# - Starts the stand-in (node standin/main.mjs) with its state under the user's data folder, unless
#   one already answers on its control port; stops the one it started when velmari ends.
# - Without a display, runs the window under Xvfb. Without a session bus (always so under Xvfb),
#   starts a private one with an unlocked gnome-keyring whose keyring lies under the user's data
#   folder, so that the sign-in kept in the keyring is found again by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/release/velmari-local}
control=http://127.0.0.1:18819
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
run_dir="$data_home/velmari-local-run"
mkdir -p "$run_dir"

say() { echo "make run: $*"; }

standin_pid=""
cleanup() {
  if [ -n "$standin_pid" ] && kill -0 "$standin_pid" 2>/dev/null; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
    say "stopped the stand-in of the service"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if curl -sf -m 2 "$control/health" >/dev/null 2>&1; then
  say "a stand-in of the service already answers; the sign-in code appears in its terminal (or: curl $control/codes)"
else
  log="$run_dir/standin.log"
  : >"$log"
  node standin/main.mjs --data-dir "$run_dir/standin" > >(tee -a "$log") 2>&1 &
  standin_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^velmari stand-in ready$' "$log" && break
    kill -0 "$standin_pid" 2>/dev/null || { say "the stand-in of the service did not start (see $log)"; exit 1; }
    sleep 0.1
  done
  grep -q '^velmari stand-in ready$' "$log" || { say "the stand-in of the service did not become ready (see $log)"; exit 1; }
  say "the stand-in of the service runs; its state is kept in $run_dir/standin"
  say "sign in with any e-mail address: the one-time code appears here as \"code for <address>: <code>\""
fi

# The window: the real display, or Xvfb.
launch=("$program")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  say "no display found, starting velmari under xvfb-run"
  launch=(xvfb-run -a -s "-screen 0 1280x900x24" "${launch[@]}")
  unset DBUS_SESSION_BUS_ADDRESS
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # No session bus, so no keyring: a private bus with gnome-keyring, unlocked with a fixed password
  # (the keyring holds the local variant's sign-in for the stand-in only).
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/velmari-run.XXXXXX")
    export XDG_RUNTIME_DIR
    chmod 700 "$XDG_RUNTIME_DIR"
  fi
  mkdir -p "$run_dir/keyring-data"
  say "no session bus: starting a private one with a keyring kept in $run_dir/keyring-data"
  export VELMARI_RUN_KEYRING_DATA="$run_dir/keyring-data"
  dbus-run-session -- sh -c '
    printf velmari-local | XDG_DATA_HOME="$VELMARI_RUN_KEYRING_DATA" \
      gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    unset VELMARI_RUN_KEYRING_DATA
    exec "$@"' run-local "${launch[@]}" || status=$?
else
  "${launch[@]}" || status=$?
fi
say "velmari ended"
exit "${status:-0}"
