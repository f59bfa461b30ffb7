#!/usr/bin/env bash
# Builds everything and runs every test; ctest prints its summary last.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FISCAL_TEST_PEERS=ON >/dev/null
jobs="$(bash scripts/jobs.sh cores)"
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
