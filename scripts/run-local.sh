#!/usr/bin/env bash
# `make run`: velmari of the local build variant on the local stand-in of the online service, so
# that a newcomer can sign in, write, schedule and connect channels on a machine with no account
# anywhere.
#
#   scripts/run-local.sh [PROGRAM]     (default build/release/velmari-local)
#
# - Starts the stand-in (node standin/main.mjs) with its state under the user's data folder, unless
#   one already answers on its control port; stops the one it started when velmari ends. The
#   stand-in's lines go to the terminal (a sign-in code set apart) and to standin.log.
# - Registers PROGRAM's own desktop entry, <program name>.desktop in the user's data folder, as
#   the handler of velmari: links while it runs, so that the stand-in's connection pages lead the
#   browser back to this window; when it ends, the handler from before (an installed release's,
#   or none) is the default again and the entry is removed. An installed release's entry is never
#   touched.
# - Without a display, runs the window under Xvfb. Without a session bus (always so under Xvfb),
#   starts a private one with an unlocked gnome-keyring whose keyring lies under the user's data
#   folder, so that the sign-in kept in the keyring is found again by the next run.
# - What the window (and the private bus and its helpers, when it started one) write to standard
#   error goes to window.log under the run folder, so that the terminal keeps to this script's and
#   the stand-in's lines.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/desktop-entry.sh
program=${1:-build/release/velmari-local}
control=http://127.0.0.1:18819
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
run_dir="$data_home/velmari-local-run"
mkdir -p "$run_dir"
window_log="$run_dir/window.log"

say() { echo "make run: $*"; }

# ---- the velmari: link handler, while this run lasts ----
entry_name="$(basename "$program").desktop"
entry="$data_home/applications/$entry_name"
mimeapps="$config_home/mimeapps.list"
# The handler in use before the first run that has not ended cleanly: "default=<entry or empty>".
handler_before="$run_dir/link-handler-before"
registered=""

# mime_default get | set ENTRY | unset: the default handler of velmari: links in mimeapps.list
# ([Default Applications]); every other line is kept as it is.
mime_default() {
  python3 - "$mimeapps" "$@" <<'PY'
import os, sys
path, op = sys.argv[1], sys.argv[2]
key = "x-scheme-handler/velmari"
lines = open(path, encoding="utf-8").read().splitlines() if os.path.exists(path) else []
section, at, head = None, None, None
for i, line in enumerate(lines):
    s = line.strip()
    if s.startswith("[") and s.endswith("]"):
        section = s[1:-1]
        if section == "Default Applications" and head is None:
            head = i
    elif section == "Default Applications" and s.split("=", 1)[0].strip() == key and at is None:
        at = i
if op == "get":
    if at is not None:
        print(lines[at].split("=", 1)[1].strip())
    sys.exit(0)
if op == "set":
    line = f"{key}={sys.argv[3]}"
    if at is not None:
        lines[at] = line
    elif head is not None:
        lines.insert(head + 1, line)
    else:
        lines += ["[Default Applications]", line]
elif op == "unset" and at is not None:
    del lines[at]
os.makedirs(os.path.dirname(path), exist_ok=True)
tmp = path + ".velmari-run"
with open(tmp, "w", encoding="utf-8") as f:
    f.write("".join(l + "\n" for l in lines))
os.replace(tmp, path)
PY
}

register_link_handler() {
  local exe icon
  exe="$(realpath "$program")"
  icon="$(realpath config/icons/128x128.png)"
  if [ ! -e "$handler_before" ]; then
    echo "default=$(mime_default get)" >"$handler_before"
  fi
  mkdir -p "$(dirname "$entry")"
  desktop_entry_with_exec platform/gtk/velmari.desktop.in "$exe" |
    sed -e 's/@VELMARI_PRODUCT@/velmari (make run)/' \
        -e "s|^Icon=.*|Icon=$(printf '%s' "$icon" | sed 's/[\\&|]/\\&/g')|" \
        -e "s/@VELMARI_WM_CLASS@/$(basename "$program")/" >"$entry.tmp"
  if desktop_exec_needs_quotes "$exe"; then
    say "the path $exe needs quotes in a desktop entry, which xdg-open without a desktop environment cannot run: there velmari: links will not come back to this window"
  fi
  # The local build is no application of the menu: it lives only while this run does.
  echo "NoDisplay=true" >>"$entry.tmp"
  mv "$entry.tmp" "$entry"
  mime_default set "$entry_name"
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database "$(dirname "$entry")" >/dev/null 2>&1 || true
  fi
  registered=1
}

unregister_link_handler() {
  [ -n "$registered" ] || return 0
  local before
  before="$(sed -n 's/^default=//p' "$handler_before" 2>/dev/null || true)"
  # A default someone set meanwhile stays.
  if [ "$(mime_default get)" = "$entry_name" ]; then
    if [ -n "$before" ] && [ "$before" != "$entry_name" ]; then
      mime_default set "$before"
    else
      mime_default unset
    fi
  fi
  rm -f "$entry" "$handler_before"
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database "$(dirname "$entry")" >/dev/null 2>&1 || true
  fi
  if [ -n "$before" ] && [ "$before" != "$entry_name" ]; then
    say "velmari: links open $before again"
  fi
}

standin_pid=""
made_runtime_dir=""
cleanup() {
  # The runtime folder this run made (the private bus and the keyring lived in it; the window's
  # single-instance socket lives in its data folder, so a link opened from any shell finds it).
  if [ -n "$made_runtime_dir" ]; then rm -rf -- "$made_runtime_dir"; fi
  # Only the run that started the stand-in also owns the link handler; a second run hands its
  # start over to the running window.
  if [ -n "$standin_pid" ]; then unregister_link_handler; fi
  if [ -n "$standin_pid" ] && kill -0 "$standin_pid" 2>/dev/null; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
    say "stopped the stand-in of the service"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The stand-in's lines: into its log, and to the terminal with a sign-in code set apart.
show_standin() {
  local bold="" plain=""
  if [ -t 1 ]; then bold=$'\e[1m'; plain=$'\e[0m'; fi
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$1"
    case "$line" in
      "code for "*) printf '\n%s%s%s\n\n' "$bold" "$line" "$plain" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done
}

if curl -sf -m 2 "$control/health" >/dev/null 2>&1; then
  say "a stand-in of the service already answers; the sign-in code appears in its terminal (or: curl $control/codes)"
else
  log="$run_dir/standin.log"
  : >"$log"
  # New accounts in this machine's language and time zone: the window's sign-in screen chose the
  # same language, so the first screens do not change language at the sign-in.
  node standin/main.mjs --data-dir "$run_dir/standin" --machine-locale > >(show_standin "$log") 2>&1 &
  standin_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^velmari stand-in ready$' "$log" && break
    kill -0 "$standin_pid" 2>/dev/null || { say "the stand-in of the service did not start (see $log)"; exit 1; }
    sleep 0.1
  done
  grep -q '^velmari stand-in ready$' "$log" || { say "the stand-in of the service did not become ready (see $log)"; exit 1; }
  say "the stand-in of the service runs; its state is kept in $run_dir/standin"
  say "sign in with any e-mail address: the one-time code appears here as \"code for <address>: <code>\""
  register_link_handler
  say "velmari: links (the way back from connecting a channel in the browser) open this build while it runs ($entry)"
fi

# The window: the real display, or Xvfb.
launch=("$program")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  say "no display found, starting velmari under xvfb-run"
  launch=(xvfb-run -a -s "-screen 0 1280x900x24" "${launch[@]}")
  unset DBUS_SESSION_BUS_ADDRESS
fi

: >"$window_log"
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  say "the window's messages (and its private bus's) go to $window_log"
  # No session bus, so no keyring: a private bus with gnome-keyring, unlocked with a fixed password
  # (the keyring holds the local variant's sign-in for the stand-in only).
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/velmari-run.XXXXXX")
    made_runtime_dir=$XDG_RUNTIME_DIR
    export XDG_RUNTIME_DIR
    chmod 700 "$XDG_RUNTIME_DIR"
  fi
  mkdir -p "$run_dir/keyring-data"
  say "no session bus: starting a private one with a keyring kept in $run_dir/keyring-data"
  export VELMARI_RUN_KEYRING_DATA="$run_dir/keyring-data"
  # The bus and the helpers it starts (the accessibility bus and registry among them) write to
  # the log; only velmari's own output comes back to the terminal, through descriptor 3.
  dbus-run-session -- sh -c '
    printf velmari-local | XDG_DATA_HOME="$VELMARI_RUN_KEYRING_DATA" \
      gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    unset VELMARI_RUN_KEYRING_DATA
    exec "$@" >&3 3>&-' run-local "${launch[@]}" 3>&1 >>"$window_log" 2>&1 || status=$?
else
  say "the window's messages go to $window_log"
  "${launch[@]}" 2>>"$window_log" || status=$?
fi
if [ "${status:-0}" -ne 0 ]; then
  say "velmari ended with status $status; the end of $window_log:"
  tail -n 20 "$window_log" | sed 's/^/  /'
else
  say "velmari ended"
fi
exit "${status:-0}"
