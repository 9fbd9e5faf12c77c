#!/usr/bin/env bash
# A long seeded fault campaign over every backend path, in the plain and the
# sanitizer build. A failing seed prints the sorvisp command that replays it.
# Usage: bench/campaign.sh [RUNS_PER_PATH_AND_MODE [FIRST_SEED]]   (5000, 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export SORV_CAMPAIGN_RUNS=${1:-5000} SORV_CAMPAIGN_SEED=${2:-1000}
for preset in linux asan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)" --target campaign_test >/dev/null
    echo "=== $preset: $SORV_CAMPAIGN_RUNS seeds from $SORV_CAMPAIGN_SEED, both chip modes, every path"
    "build/$preset/tests/campaign_test" --gtest_brief=1
done
