#!/usr/bin/env bash
# The run scripts start a release build: their configure step, run into a
# scratch folder that holds the tests' configuration (as a folder shared
# with the tests would), leaves no tax-office peer override compiled in.
#   release_build_check.sh SCRATCH_FOLDER
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scratch="$1"
rm -rf "$scratch"
status=0
fail() { echo "release build check: $*"; status=1; }

# Compile lines of the fiscal library that define the override.
peer_defines() { grep -c -- '-DVELMORA_FISCAL_TEST_PEERS' "$scratch/build.ninja" || true; }
peer_option() { sed -n 's/^VELMORA_FISCAL_TEST_PEERS:BOOL=//p' "$scratch/CMakeCache.txt"; }

bash "$here/scripts/build.sh" test --folder "$scratch" --configure-only
[ "$(peer_option)" = ON ] || fail "the test configuration has VELMORA_FISCAL_TEST_PEERS=$(peer_option), not ON"
[ "$(peer_defines)" -gt 0 ] || fail "the test configuration compiles no peer override (nothing to look for)"

bash "$here/scripts/build.sh" release --folder "$scratch" --configure-only
[ "$(peer_option)" = OFF ] || fail "the release configuration keeps VELMORA_FISCAL_TEST_PEERS=$(peer_option)"
[ "$(peer_defines)" -eq 0 ] || fail "the release configuration still compiles the peer override"

# Both run scripts build through that step, and start what it builds.
for script in run-backend.sh run-desktop.sh; do
  text="$(cat "$here/scripts/$script")"
  case "$text" in
    *"bash scripts/build.sh release "*) ;;
    *) fail "$script does not build through scripts/build.sh release" ;;
  esac
  if grep -q -- '-B \|cmake \|build-test' "$here/scripts/$script"; then
    fail "$script configures or starts a build of its own"
  fi
done
rm -rf "$scratch"
[ $status -ne 0 ] || echo "release build check: the run scripts' build has no tax-office peer override"
exit $status
