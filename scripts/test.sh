#!/usr/bin/env bash
# Builds everything in build-test/ (the tests' build, with the loopback
# tax-office stand-ins) and runs every test; ctest prints its summary last.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh test
ctest --test-dir build-test -j "$(bash scripts/jobs.sh cores)" --output-on-failure
