#!/bin/sh
# The contract type check where no TypeScript is installed must fail, not
# skip, and name the command that installs it.
# Arguments: the check script, backend program, work folder.
set -u
check=$1 backend=$2 work=$3
if out=$(sh "$check" "$backend" "$work/no-typescript" "$work/contract" 2>&1); then
  echo "the check passed without TypeScript: $out"
  exit 1
fi
echo "$out"
case "$out" in
  *"run scripts/setup.sh"*) exit 0 ;;
  *) echo "the failure does not say how to install TypeScript"; exit 1 ;;
esac
