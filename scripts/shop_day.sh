#!/bin/sh
# The recorded shop day (tests/shop_day.hpp, CTest ShopDay.*).
#   scripts/shop_day.sh update [BUILD]             writes tests/data/shop_day.golden from this build's backend
#   scripts/shop_day.sh record PROGRAM OUT [BUILD]  records the day, normalised, against a backend program
#   scripts/shop_day.sh compare PROGRAM [BUILD]     records against PROGRAM and compares with the golden file
# BUILD is the build folder (build-test, the tests' build, by default); it needs the targets
# shop_day_e2e_tests and velmora-shop-day-record.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
golden="$root/tests/data/shop_day.golden"
command=${1:-}
case "$command" in
  update)
    build=${2:-$root/build-test}
    cmake --build "$build" --target shop_day_e2e_tests -j4
    VELMORA_SHOP_DAY_UPDATE=1 "$build/tests/shop_day_e2e_tests" --gtest_filter='ShopDay.*'
    echo "wrote $golden"
    ;;
  record)
    [ $# -ge 3 ] || { echo "usage: $0 record PROGRAM OUT [BUILD]" >&2; exit 2; }
    build=${4:-$root/build-test}
    cmake --build "$build" --target velmora-shop-day-record -j4
    "$build/tests/velmora-shop-day-record" --backend "$2" "$3"
    ;;
  compare)
    [ $# -ge 2 ] || { echo "usage: $0 compare PROGRAM [BUILD]" >&2; exit 2; }
    build=${3:-$root/build-test}
    cmake --build "$build" --target velmora-shop-day-record -j4
    out=$(mktemp)
    "$build/tests/velmora-shop-day-record" --backend "$2" "$out"
    if cmp -s "$golden" "$out"; then
      echo "the same, byte for byte"
      rm -f "$out"
    else
      echo "differs from $golden; this run: $out"
      diff "$golden" "$out" | head -20
      exit 1
    fi
    ;;
  *)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
