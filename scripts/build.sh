#!/usr/bin/env bash
# Configures and builds one of this checkout's two build folders:
#   build.sh release [--folder DIR] [--configure-only] [TARGET...]
#       build/: what the run scripts start; the tax offices' own addresses
#       only (VELMORA_FISCAL_TEST_PEERS off, whatever the folder held before)
#   build.sh test [--folder DIR] [--configure-only] [TARGET...]
#       build-test/: the tests' build, where VELMORA_FISCAL_PEERS may point
#       the tax offices at the tests' loopback stand-ins
# Without targets it builds everything. --folder configures another folder
# (a check of the configure step); --configure-only stops before building.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
kind="${1:-}"
case "$kind" in
  release) folder="build" peers=OFF jobs_kind=memory ;;
  test) folder="build-test" peers=ON jobs_kind=cores ;;
  *) echo "usage: build.sh release|test [--folder DIR] [--configure-only] [TARGET...]" >&2; exit 2 ;;
esac
shift
configure_only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --folder) [ $# -ge 2 ] || { echo "build.sh: --folder needs a folder" >&2; exit 2; }; folder="$2"; shift 2 ;;
    --configure-only) configure_only=1; shift ;;
    *) break ;;
  esac
done
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FISCAL_TEST_PEERS="$peers" >/dev/null
[ -z "$configure_only" ] || exit 0
# The two folders share compiled objects through ccache: paths are taken
# relative to the checkout, and both folders sit at the same depth in it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
jobs="$(bash scripts/jobs.sh "$jobs_kind")"
if [ $# -gt 0 ]; then
  cmake --build "$folder" -j "$jobs" --target "$@"
else
  cmake --build "$folder" -j "$jobs"
fi
