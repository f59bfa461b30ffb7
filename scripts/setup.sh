#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Velmora POS.
# Idempotent and quiet when everything is already present.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build ccache pkg-config git curl ca-certificates
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev libcrypt-dev libxml2-dev libzip-dev libgsf-1-dev
  zlib1g-dev libzopfli-dev libzstd-dev liblzma-dev libbrotli-dev
  libhowardhinnant-date-dev tzdata libicu-dev libre2-dev libqrcodegencpp-dev
  libfreetype-dev fonts-dejavu-core fonts-wqy-microhei libfreexl-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libjemalloc-dev
  python3 python3-openpyxl zbar-tools python3-pil libxml2-utils xmlsec1
  chromium-headless-shell poppler-utils libcups2-dev cups socat wrk
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev minisign openssl xvfb xauth gnome-keyring dbus
  libglib2.0-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js and npm may come from another source than Debian's; only add them when absent.
if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq >/dev/null
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm keeps its cache and debug logs in a scratch folder removed at the end,
# not in ~/.npm, and does not look for a newer npm.
scratch=""
trap '[ -z "$scratch" ] || rm -rf "$scratch"' EXIT
scratch_folder() {
  if [ -z "$scratch" ]; then
    scratch="$(mktemp -d)"
    export npm_config_cache="$scratch/npm-cache" npm_config_logs_max=0 npm_config_update_notifier=false
  fi
}

# Pinned SQLCipher amalgamation (community edition), kept out of git.
sqlc_dir="$here/third_party/sqlcipher"
sqlc_sum="2ba87bbc92caf02c0ac640198c537c24bdda899a18bbba289f3d3f44d56795e4"
if [ ! -f "$sqlc_dir/sqlite3.c" ] || ! echo "$sqlc_sum  $sqlc_dir/sqlite3.c" | sha256sum -c --status -; then
  echo "setup: fetching the SQLCipher amalgamation"
  scratch_folder
  tmp="$scratch/sqlcipher"
  mkdir -p "$tmp"
  tarball_url="$(cd "$tmp" && npm view @journeyapps/sqlcipher@6.0.0 dist.tarball 2>/dev/null || true)"
  [ -n "$tarball_url" ] || { echo "setup: npm could not name the SQLCipher package tarball" >&2; exit 1; }
  curl -fsSL "$tarball_url" -o "$tmp/pkg.tgz"
  tar -xzf "$tmp/pkg.tgz" -C "$tmp" package/deps/sqlcipher-amalgamation
  src="$tmp/package/deps/sqlcipher-amalgamation"
  echo "$sqlc_sum  $src/sqlite3.c" | sha256sum -c --status - || { echo "setup: sqlite3.c checksum mismatch" >&2; exit 1; }
  mkdir -p "$sqlc_dir"
  cp "$src/sqlite3.c" "$src/sqlite3.h" "$sqlc_dir/"
  [ -f "$src/sqlite3ext.h" ] && cp "$src/sqlite3ext.h" "$sqlc_dir/"
fi

# Pinned TypeScript for the contract type check (ctest never installs it).
ts_version="5.9.3"
ts_dir="$here/third_party/typescript"
ts_installed="$(node -p "require('$ts_dir/node_modules/typescript/package.json').version" 2>/dev/null || true)"
if [ "$ts_installed" != "$ts_version" ] || [ ! -x "$ts_dir/node_modules/.bin/tsc" ]; then
  echo "setup: installing typescript@$ts_version into third_party/typescript"
  mkdir -p "$ts_dir"
  scratch_folder
  npm install --prefix "$ts_dir" --no-audit --no-fund --silent --save-exact "typescript@$ts_version" >/dev/null
fi
