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
# (scripts/start_line_feeder.sh); a TERM, INT or HUP sent to the script is
# passed on to the backend, and the script returns as soon as the backend
# ends, with its status.
. scripts/start_line_feeder.sh
status=0
run_with_start_line "$payload" ./build/src-backend/app/velmora-pos-backend || status=$?
exit "$status"
