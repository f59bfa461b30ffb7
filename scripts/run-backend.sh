#!/usr/bin/env bash
# Builds the backend in build/ (the release build: the tax offices' own
# addresses only) and starts it with a ready default start-up line: the
# shell's version (the one the shell's backend answers, so one client
# version serves both run scripts) and a control plane at a loopback
# address that does not answer. User data lives in ./user-data; the web
# pages are served from ./web.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh release velmora-pos-backend
mkdir -p user-data
secret="${VELMORA_BACKEND_HMAC_SECRET:-dmVsbW9yYS1sb2NhbC1kZXZlbG9wbWVudC1zZWNyZXQ=}"
payload=$(printf '{"user_data_path":"%s","frontend_runtime":{"kind":"static_export","frontend_dist_path":"%s"},"cloudflared_binary_path":"%s","control_plane_origin":"%s","app_version":"%s","backend_hmac_secret":"%s","fiscal_certificate_password":""}' \
  "$here/user-data" "$here/web" "/usr/bin/cloudflared" "https://127.0.0.1:9" "2.5.0" "$secret")
echo "Velmora POS backend: API at http://127.0.0.1:41888 (web pages at http://127.0.0.1:41889); Ctrl-C stops it."
# The backend's standard input: the start-up line, then this script's own
# (its end, Ctrl-D on a terminal, stops the backend), through a feeder that
# leaves Ctrl-C and a closed terminal's hang-up to the backend and is ended
# with it, so the script returns as soon as the backend ends, with its
# status. A closed terminal ends the feeder's input before its shell sends
# the hang-up: the feeder then holds on a second for the backend to stop by
# the signal. The script itself waits for the backend's stop.
exec 4<&0
exec 3< <(
  trap '' INT HUP
  printf '%s\n' "$payload"
  terminal=""
  [ -t 4 ] && terminal=1
  cat <&4 4<&- || true
  if [ -n "$terminal" ] && ! [ -t 4 ]; then sleep 1; fi
)
feeder=$!
trap : HUP
status=0
./build/src-backend/app/velmora-pos-backend <&3 3<&- 4<&- || status=$?
exec 3<&- 4<&-
kill "$feeder" 2>/dev/null || true
exit "$status"
