#!/usr/bin/env bash
# The two run scripts start the backend alike and the README's blocks fit
# both: run-backend.sh's start-up line gives the shell's version and the
# control plane that run-desktop.sh gives the shell, and every client
# version the README sends is that version.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
status=0
fail() { echo "start-up line check: $*"; status=1; }

shell_version="$(sed -n 's/^ *cfg\.version = "\([^"]*\)";$/\1/p' "$here/desktop/application_context.cpp")"
[ -n "$shell_version" ] || fail "no shell version in desktop/application_context.cpp"
# run-backend.sh's printf arguments: ... control_plane_origin app_version secret.
line_args="$(sed -n 's/^ *"\$here\/user-data" "\$here\/web" "[^"]*" "\([^"]*\)" "\([^"]*\)" "\$secret")$/\1 \2/p' \
  "$here/scripts/run-backend.sh")"
read -r backend_origin backend_version <<<"$line_args" || true
[ -n "${backend_version:-}" ] || fail "no start-up line arguments found in scripts/run-backend.sh"
[ "${backend_version:-}" = "$shell_version" ] ||
  fail "run-backend.sh gives app_version '${backend_version:-}', the shell gives '$shell_version'"
desktop_origin="$(sed -n 's/^export VELMORA_CONTROL_PLANE_ORIGIN="\${VELMORA_CONTROL_PLANE_ORIGIN:-\([^}]*\)}"$/\1/p' \
  "$here/scripts/run-desktop.sh")"
[ "$desktop_origin" = "${backend_origin:-}" ] ||
  fail "run-desktop.sh gives the control plane '$desktop_origin', run-backend.sh '${backend_origin:-}'"
sent="$(grep -o "X-Velmora-Client-Version: [^'\"]*" "$here/README.md" | sort -u)"
[ -n "$sent" ] || fail "README.md sends no client version"
while IFS= read -r header; do
  [ -z "$header" ] || [ "$header" = "X-Velmora-Client-Version: $shell_version" ] ||
    fail "README.md sends '$header', the backends answer '$shell_version'"
done <<<"$sent"
[ $status -ne 0 ] || echo "start-up line check: both run scripts give version $shell_version and control plane $backend_origin"
exit $status
