#!/usr/bin/env bash
# Builds the benchmarks (optimised) and prints their tables, ready for
# bench/README.md. Takes about five minutes; keep the machine otherwise idle.
# Usage: bench/run.sh [PATH...]  (sim nvidia amd intel linux; all by default)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" >/dev/null
dir=build/bench
"$dir/cli/sorvisp" sample --out "$dir/samples" --force >/dev/null

echo "## Machine"
echo
echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, $(uname -sr), $(date -u +%Y-%m-%d)"
echo
echo "## Full update: real clock against the lower bound"
echo
"$dir/bench/run_bound" "$@"
echo
echo "## CPU per AUX transaction (virtual clock, link model off)"
echo
filter='[a-z]+'
[ $# -gt 0 ] && filter=$(IFS='|'; echo "$*")
"$dir/bench/cpu_per_transaction" --benchmark_counters_tabular=true \
    --benchmark_filter="FullRun/($filter)/"
echo
echo "## sorvisp: latency and peak memory"
echo
"$dir/bench/cli_latency" "$dir/cli/sorvisp" "$dir/samples"
