#!/usr/bin/env bash
# Idempotent set-up for a Debian 12 machine: installs the Debian packages the build and the
# tests need (only those that are missing) and the npm workspaces from the committed lock.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates curl python3
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libpcre2-dev libsodium-dev libargon2-dev libminizip-dev zlib1g-dev
  libarchive-dev libcurl4-openssl-dev libbrotli-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  libx264-dev libsimdjson-dev libb2-dev
  libical-dev libecal2.0-dev libedataserver1.2-dev evolution-data-server libsecret-1-dev libboost-dev
  minisign zip unzip sqlite3 openssl ccache iproute2 util-linux
  fusefat dosfstools
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools libglib2.0-bin desktop-file-utils
  libimage-exiftool-perl ffmpeg
  clang libclang-rt-14-dev
  chromium
  nodejs npm
)

missing=()
for p in "${PACKAGES[@]}"; do
  # nodejs/npm may come from elsewhere than Debian; a working binary is enough.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The keychain test's private session bus needs a machine id; container images without an init
# system can lack one even with dbus installed.
if [ ! -s /etc/machine-id ] && [ ! -s /var/lib/dbus/machine-id ]; then
  echo "setup: creating a D-Bus machine id"
  if [ "$(id -u)" -eq 0 ]; then dbus-uuidgen --ensure; else sudo dbus-uuidgen --ensure; fi
fi

# npm workspaces: reinstall only when the lock changed since the last install.
stamp=node_modules/.velmari-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: npm ci"
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
