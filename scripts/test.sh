#!/usr/bin/env bash
# Builds every preset and runs every test: Linux, Windows under Wine, and the
# sanitizer build. Usage: scripts/test.sh [linux|windows|asan ...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(linux windows asan)

jobs=$(nproc)
for preset in "${presets[@]}"; do
    echo "=== $preset: build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "=== $preset: test"
    if [ "$preset" = windows ]; then
        source scripts/wine-session.sh
        wine_up
        trap wine_down EXIT
        ctest --preset "$preset" -j "$jobs"
        wine_down
        trap - EXIT
    else
        ctest --preset "$preset" -j "$jobs"
    fi
done
echo "=== all tests passed: ${presets[*]}"
