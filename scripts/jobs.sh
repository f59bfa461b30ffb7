#!/usr/bin/env bash
# Prints how many jobs to run: VELMORA_JOBS when set, else the default of
# the kind asked for: "cores" (one per core, for the full build and ctest)
# or "memory" (one per 2.5 GiB of memory, for the run scripts' builds).
set -euo pipefail
if [ -n "${VELMORA_JOBS:-}" ]; then
  case "$VELMORA_JOBS" in
    *[!0-9]* | 0*) echo "VELMORA_JOBS must be a whole number above zero, not '$VELMORA_JOBS'" >&2; exit 1 ;;
  esac
  echo "$VELMORA_JOBS"
  exit 0
fi
case "${1:-}" in
  cores) nproc ;;
  memory)
    mem_gb=$(awk '/MemTotal/ {print int($2 / 1048576)}' /proc/meminfo)
    jobs=$(( mem_gb * 10 / 25 )); [ "$jobs" -ge 1 ] || jobs=1
    echo "$jobs" ;;
  *) echo "usage: jobs.sh cores|memory" >&2; exit 2 ;;
esac
