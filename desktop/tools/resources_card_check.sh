#!/bin/sh
# The built resource folder as the shell finds it beside its program: a card
# check in the line mode goes through the bridge and the stand-in vendor
# library in card-terminal-runtime/ and answers "ready".
#   resources_card_check.sh <shell program>
set -eu
program="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
check='{"id":"c","window":"main","origin":"velmora://localhost","command":"card_terminal_check","args":{"config":{"provider":"redsys_tpvpc","merchant_code":"999008881","terminal":"1","signing_key":"sq7HjrUOBf"}}}'
# The input stays open until the check is answered: its end stops the shell,
# and the stop cancels a running card exchange.
out="$home/answers"
: >"$out"
{
  printf '%s\n' "$check"
  i=0
  while [ $i -lt 300 ] && ! grep -q '"id":"c"' "$out"; do sleep 0.1; i=$((i + 1)); done
} | env -u VELMORA_DESKTOP_RESOURCE_DIR HOME="$home" XDG_DATA_HOME="$home/share" \
  VELMORA_DESKTOP_DATA_DIR="$home/data" VELMORA_DESKTOP_DOWNLOAD_DIR="$home/Downloads" \
  VELMORA_DESKTOP_CREDENTIALS="$home/credentials.json" timeout 40 "$program" --command-lines >"$out"
answer=$(cat "$out")
echo "$answer"
case "$answer" in
  *'"outcome":"ready"'*) ;;
  *) echo "the card check through the built resource folder did not answer ready"; exit 1 ;;
esac
