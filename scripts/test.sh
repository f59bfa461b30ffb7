#!/usr/bin/env bash
# Builds everything and runs every test; ctest prints its summary last.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Some translation units need over 2 GB to compile: keep parallel jobs within memory.
mem_gb=$(awk '/MemTotal/ {print int($2 / 1048576)}' /proc/meminfo)
build_jobs=$(( mem_gb * 10 / 25 ))
[ "$build_jobs" -ge 1 ] || build_jobs=1
[ "$build_jobs" -le "$(nproc)" ] || build_jobs=$(nproc)
cmake --build build -j "$build_jobs"
jobs="$(nproc)"
ctest --test-dir build -j "$jobs" --output-on-failure
