#!/bin/sh
# The window's first start on a session whose keyring has no default keyring
# yet: the keyring asks for a new keyring's password in a dialog of its own
# (Xvfb). The shell says what it waits for (its log's WARN line, the bar in
# the window), and one SIGTERM ends it, also when the keyring ended first
# (the session's end), with no GLib warning on its error output.
#   window_keyring_wait.sh <program> <output folder>
set -eu
program="$1" out="$2"
if [ ! -x /usr/libexec/gcr-prompter ] && ! command -v gcr-prompter >/dev/null; then
  echo "no keyring dialog program (gcr-prompter): skipped"
  exit 77
fi
rm -rf "$out"
mkdir -p "$out"
status=0
for keyring_first in no yes; do
  home="$(mktemp -d)"
  mkdir -p "$home/run" "$home/resources/backend-runtime" "$home/resources/out"
  chmod 0700 "$home/run"
  # Never started here: the start waits for the secret before it.
  printf '#!/bin/sh\nexit 1\n' >"$home/resources/backend-runtime/velmora-pos-backend"
  printf '#!/bin/sh\nexit 1\n' >"$home/resources/cloudflared"
  chmod +x "$home/resources/backend-runtime/velmora-pos-backend" "$home/resources/cloudflared"
  echo '<!doctype html>' >"$home/resources/out/index.html"
  err="$out/shell-$keyring_first.err"
  env -u DBUS_SESSION_BUS_ADDRESS -u VELMORA_DESKTOP_CREDENTIALS HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/share" XDG_RUNTIME_DIR="$home/run" VELMORA_DESKTOP_DATA_DIR="$home/data" \
    VELMORA_DESKTOP_RESOURCE_DIR="$home/resources" VELMORA_CONTROL_PLANE_ORIGIN="http://127.0.0.1:9" \
    VELMORA_DESKTOP_UPDATE_ENDPOINT="https://127.0.0.1:9/latest.json" \
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    timeout 120 setsid -w xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh -c '
      program=$1 err=$2 log=$3 keyring_first=$4
      # No login keyring: the first secret stored asks for a new one.
      gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
      "$program" 2>"$err" &
      shell=$!
      # The page starts the backend at once: the wait begins.
      for _ in $(seq 1 600); do
        grep -q " WARN waiting for the system keyring: " "$log" 2>/dev/null && break
        sleep 0.1
      done
      if [ "$keyring_first" = yes ]; then
        # The keyring and its dialog of this session alone (setsid) end.
        ended=$(pgrep -s 0 -x "gnome-keyring-d|gcr-prompter" | tr "\n" " ")
        echo "ending the keyring first: ${ended:-nothing}"
        kill -TERM $ended 2>/dev/null || true
        # Gone (or a zombie) before the shell is ended, a minute at most.
        for pid in $ended; do
          for _ in $(seq 1 600); do
            case "$(sed "s/.*) //" /proc/$pid/stat 2>/dev/null | cut -c1)" in ""|Z) break ;; esac
            sleep 0.1
          done
        done
      fi
      kill -TERM "$shell"
      for _ in $(seq 1 600); do kill -0 "$shell" 2>/dev/null || break; sleep 0.1; done
      if kill -0 "$shell" 2>/dev/null; then
        echo "the shell still runs 60 s after one SIGTERM"
        kill -KILL "$shell"
        exit 1
      fi
      wait "$shell" || true
    ' sh "$program" "$err" "$home/data/velmora-pos.log" "$keyring_first" || status=1
  log="$home/data/velmora-pos.log"
  if ! grep -q " WARN waiting for the system keyring: Waiting for the system keyring" "$log" 2>/dev/null; then
    echo "keyring ending first=$keyring_first: the shell did not say what it waits for"
    status=1
  fi
  if grep -q "CRITICAL" "$err"; then
    echo "keyring ending first=$keyring_first: the shell's error output has a GLib warning:"
    cat "$err"
    status=1
  fi
  cp "$log" "$out/velmora-pos-$keyring_first.log" 2>/dev/null || true
  rm -rf "$home"
done
exit $status
