#!/bin/bash
# The application folder, as `make install` installs it and `make release` archives it:
#   velmari            the executable
#   velmari-video.so   its modules, loaded on first use: the video conversion (FFmpeg) and the
#   velmari-calendar.so  calendar mirror (Evolution Data Server); taken from beside <executable>
#   velmari.desktop    its desktop entry (also what marks the folder as an installed application)
#   velmari.png        its icon
#
#   scripts/app-folder.sh stage   <executable> <folder>
#   scripts/app-folder.sh install <executable> <install-dir> <identifier>
#   scripts/app-folder.sh release <executable> <out-dir> <version> <minisign-secret-key> <base-url>
#
# install: puts the folder at <install-dir> (by default ~/.local/opt/velmari), replacing an earlier
#   one in one exchange of folders, and registers the desktop entry (Exec with the installed path)
#   and the icon under ~/.local/share, and the entry as the handler of velmari: links.
# release: writes velmari-<version>-linux-<arch>.tar.gz (the folder "velmari"), its minisign
#   signature (trusted comment "version:<version>") and linux-<arch>.json, the release manifest
#   entry whose url is <base-url>/<archive name>.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/desktop-entry.sh"

modules="velmari-video.so velmari-calendar.so"

stage() {
  local exe="$1" folder="$2" module
  mkdir -p "$folder"
  install -m 0755 "$exe" "$folder/velmari"
  for module in $modules; do
    if [ -f "$(dirname "$exe")/$module" ]; then
      install -m 0644 "$(dirname "$exe")/$module" "$folder/$module"
    elif [ "$(head -c 4 "$exe")" = $'\x7fELF' ]; then
      # The built program without its module would fail the commands that need it.
      echo "app-folder.sh: $module is missing beside $exe" >&2
      exit 1
    fi
  done
  sed -e 's/@VELMARI_PRODUCT@/velmari/' -e 's|@VELMARI_EXEC@|velmari|' \
      -e 's/@VELMARI_IDENTIFIER@/velmari/' -e 's/@VELMARI_WM_CLASS@/velmari/' \
      "$here/platform/gtk/velmari.desktop.in" > "$folder/velmari.desktop"
  chmod 0644 "$folder/velmari.desktop"
  install -m 0644 "$here/config/icons/128x128.png" "$folder/velmari.png"
}

case "${1:-}" in
  stage)
    stage "$2" "$3"
    ;;
  install)
    exe="$2"; dir="$3"; id="$4"
    parent="$(dirname "$dir")"
    mkdir -p "$parent"
    tmp="$(mktemp -d "$parent/.velmari-install-XXXXXX")"
    trap 'rm -rf "$tmp"' EXIT
    stage "$exe" "$tmp/velmari"
    if [ -e "$dir" ]; then
      # One exchange: the folder is the old one or the new one, never half of each.
      python3 -c 'import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
if libc.renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2) != 0:
    e = ctypes.get_errno(); sys.exit("exchange failed: " + os.strerror(e))' "$tmp/velmari" "$dir"
    else
      mv "$tmp/velmari" "$dir"
    fi
    data="${XDG_DATA_HOME:-$HOME/.local/share}"
    mkdir -p "$data/applications" "$data/icons/hicolor/128x128/apps"
    desktop_entry_with_exec "$dir/velmari.desktop" "$dir/velmari" | sed -e "s|^Icon=.*|Icon=$id|" \
      > "$data/applications/$id.desktop"
    if desktop_exec_needs_quotes "$dir/velmari"; then
      echo "the path $dir/velmari needs quotes in a desktop entry, which xdg-open without a desktop environment cannot run: there velmari: links will not reach velmari" >&2
    fi
    install -m 0644 "$dir/velmari.png" "$data/icons/hicolor/128x128/apps/$id.png"
    if command -v update-desktop-database >/dev/null; then update-desktop-database "$data/applications" || true; fi
    if command -v xdg-mime >/dev/null; then xdg-mime default "$id.desktop" x-scheme-handler/velmari || true; fi
    echo "velmari installed in $dir"
    ;;
  release)
    exe="$2"; out="$3"; version="$4"; key="$5"; base="${6%/}"
    arch="$(uname -m)"
    name="velmari-$version-linux-$arch.tar.gz"
    mkdir -p "$out"
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    stage "$exe" "$tmp/velmari"
    tar -C "$tmp" --owner=0 --group=0 --numeric-owner -czf "$out/$name" velmari
    rm -f "$out/$name.minisig"
    minisign -S -s "$key" -x "$out/$name.minisig" -t "version:$version" -m "$out/$name" </dev/null
    python3 - "$out" "$name" "$version" "$base" "$arch" <<'PY'
import base64, datetime, json, sys
out, name, version, base, arch = sys.argv[1:]
signature = base64.b64encode(open(f"{out}/{name}.minisig", "rb").read()).decode()
manifest = {
    "version": version,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {f"linux-{arch}": {"url": f"{base}/{name}", "signature": signature}},
}
with open(f"{out}/linux-{arch}.json", "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY
    echo "release in $out: $name, $name.minisig, linux-$arch.json"
    ;;
  *)
    sed -n '2,18p' "$0" >&2
    exit 2
    ;;
esac
