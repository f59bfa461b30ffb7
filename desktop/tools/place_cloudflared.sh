#!/bin/sh
# Puts the tunnel program at $1: the system's cloudflared when there is
# one, else a stand-in that reports it missing.
set -eu
target="$1"
if found="$(command -v cloudflared 2>/dev/null)"; then
  ln -sf "$found" "$target"
elif [ ! -e "$target" ]; then
  printf '#!/bin/sh\necho "cloudflared is not installed on this machine" >&2\nexit 1\n' > "$target"
  chmod 0755 "$target"
fi
