#!/usr/bin/env bash
# 1,000 consecutive updates in one process per backend path, engine and
# backend reused, on the virtual clock, under the address sanitizer's leak
# checker; the heap in use must be the same at the end as after the first runs.
# Usage: bench/soak.sh [RUNS [PATH...]]   (1000; sim nvidia amd intel intel-igcl linux)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
runs=${1:-1000}
shift || true
paths=("$@")
[ ${#paths[@]} -eq 0 ] && paths=(sim nvidia amd intel intel-igcl linux)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)" --target soak_runs >/dev/null
for path in "${paths[@]}"; do
    echo "=== $path"
    ASAN_OPTIONS=detect_leaks=1 build/asan/tests/soak_runs "$runs" "$path" | grep -v '^run '
done
