#!/bin/sh
# The real window under Xvfb closed while a card charge waits for a silent
# bridge: within 3 s no process of the shell, its backend or its bridge is
# left. The backend holds the fixed ports (the ports' lock of this network
# namespace is taken).
#   window_card_exit.sh <program> <source dir> <backend program>
set -eu
if [ -z "${VELMORA_CARD_EXIT_LOCKED:-}" ]; then
  exec env VELMORA_CARD_EXIT_LOCKED=1 sh "$(dirname "$0")/../../tests/tools/ports_lock.sh" timeout 150 sh "$0" "$@"
fi
program="$1" src="$2" backend="$3"
home="$(mktemp -d)"
res="$home/resources"
xvfb_pid="" shell_pid="" backend_pid="" bridge_pid=""

# Gone: no such process, or one that has ended and waits to be reaped.
gone() {
  [ -z "$1" ] && return 0
  [ -r "/proc/$1/stat" ] || return 0
  state="$(sed 's/^.*) //' "/proc/$1/stat" | cut -d' ' -f1)"
  [ "$state" = Z ]
}
cleanup() {
  for p in $shell_pid $backend_pid $bridge_pid $xvfb_pid; do gone "$p" || kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT
fail() {
  echo "window card exit: $*" >&2
  echo "--- shell output" >&2
  cat "$home/shell.out" >&2 2>/dev/null || true
  echo "--- shell log" >&2
  cat "$home/data/velmora-pos.log" >&2 2>/dev/null || true
  echo "--- bridge log" >&2
  cat "$home/bridge.log" >&2 2>/dev/null || true
  exit 1
}

mkdir -p "$res/backend-runtime" "$res/card-terminal-runtime" "$res/out"
ln -s "$backend" "$res/backend-runtime/velmora-pos-backend"
cp -R "$src/web/." "$res/out/"
printf '#!/bin/sh\nexit 0\n' >"$res/cloudflared"
cp "$src/desktop/testdata/fake_card_bridge.py" "$res/card-terminal-runtime/velmora-pos-card-terminal"
chmod +x "$res/cloudflared" "$res/card-terminal-runtime/velmora-pos-card-terminal"
printf 'silent\n' >"$home/bridge.script"

# A display of its own: the server picks a free number and tells it.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$home/display" 2>"$home/xvfb.log" &
xvfb_pid=$!
i=0
until [ -s "$home/display" ]; do
  i=$((i + 1))
  [ "$i" -le 400 ] || fail "Xvfb did not start: $(cat "$home/xvfb.log")"
  sleep 0.05
done
DISPLAY=":$(tr -d '\n' <"$home/display")"
export DISPLAY

env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/share" XDG_RUNTIME_DIR="$home" \
  VELMORA_DESKTOP_DATA_DIR="$home/data" VELMORA_DESKTOP_DOWNLOAD_DIR="$home/Downloads" \
  VELMORA_DESKTOP_CREDENTIALS="$home/credentials.json" VELMORA_DESKTOP_RESOURCE_DIR="$res" \
  VELMORA_CONTROL_PLANE_ORIGIN="http://127.0.0.1:9" VELMORA_DESKTOP_UPDATE_ENDPOINT="https://127.0.0.1:9/latest.json" \
  VELMORA_DESKTOP_SMOKE_SCRIPT="$src/desktop/testdata/card_exit.js" \
  FAKE_CARD_BRIDGE_LOG="$home/bridge.log" FAKE_CARD_BRIDGE_SCRIPT="$home/bridge.script" \
  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  "$program" >"$home/shell.out" 2>&1 &
shell_pid=$!

# The charge's request has reached the bridge.
i=0
until grep -q '^request ' "$home/bridge.log" 2>/dev/null; do
  i=$((i + 1))
  [ "$i" -le 1200 ] || fail "the charge never reached the bridge"
  gone "$shell_pid" && fail "the shell ended before the charge"
  sleep 0.05
done
bridge_pid="$(sed -n 's/^start //p' "$home/bridge.log" | head -n 1)"
for d in /proc/[0-9]*; do
  [ "$(sed -n 's/^PPid:[[:space:]]*//p' "$d/status" 2>/dev/null)" = "$shell_pid" ] || continue
  [ "$(readlink "$d/exe" 2>/dev/null)" = "$(readlink -f "$backend")" ] && backend_pid="${d#/proc/}"
done
[ -n "$backend_pid" ] || fail "no backend process under the shell"
[ -n "$bridge_pid" ] || fail "no bridge process"

python3 "$src/desktop/tools/close_window.py" "Velmora POS" || fail "no window titled Velmora POS"
i=0
until gone "$shell_pid" && gone "$backend_pid" && gone "$bridge_pid"; do
  i=$((i + 1))
  if [ "$i" -gt 60 ]; then
    left=""
    for p in "shell:$shell_pid" "backend:$backend_pid" "bridge:$bridge_pid"; do gone "${p#*:}" || left="$left ${p%%:*}"; done
    fail "still running 3 s after the window was closed:$left"
  fi
  sleep 0.05
done
status=0
wait "$shell_pid" || status=$?
[ "$status" -eq 0 ] || fail "the shell exited with $status"
grep -q 'WARN card terminal operation interrupted at exit' "$home/data/velmora-pos.log" ||
  fail "the exit did not log the interrupted charge"
echo "window card exit: shell, backend and bridge gone after the window was closed"
