#!/usr/bin/env bash
# Builds the benchmarks (optimised) and prints their tables, ready for
# bench/README.md. Takes about seven minutes; keep the machine otherwise idle.
# Usage: bench/run.sh [PATH...]  (sim nvidia amd intel intel-igcl linux; all by default)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${SORV_BENCH_JOBS:-4}" >/dev/null
dir=build/bench
# The runs' locks and logs stay in a folder of their own.
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
export SORV_LOCK_DIR=$state XDG_DATA_HOME=$state XDG_STATE_HOME=$state
"$dir/cli/sorvisp" sample --out "$dir/samples" --force >/dev/null

echo "## Machine"
echo
echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, $(uname -sr), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cores this run may use: $(taskset -cp $$ | sed 's/.*: //')"
echo
echo "## Full update: real clock against the lower bound"
echo
echo "load average before: $(cut -d' ' -f1 /proc/loadavg)"
"$dir/bench/run_bound" "$@"
echo
echo "## CPU per AUX transaction (virtual clock, link model off)"
echo
filter='[a-z-]+'
[ $# -gt 0 ] && filter=$(IFS='|'; echo "$*")
echo "load average before: $(cut -d' ' -f1 /proc/loadavg)"
# Five repetitions of each; the table gives the fastest and slowest.
"$dir/bench/cpu_per_transaction" --benchmark_counters_tabular=true \
    --benchmark_filter="FullRun/($filter)/" --benchmark_repetitions=5 |
    awk '$1 ~ /^FullRun\/[a-z-]+\/[A-Za-z]+\/iterations:[0-9]+$/ {
        split($1, n, "/"); k = n[2] " | " n[3]
        if (!(k in lo)) { order[++rows] = k; lo[k] = hi[k] = $7; clo[k] = chi[k] = $8; tx[k] = $9 }
        if ($7 < lo[k]) lo[k] = $7; if ($7 > hi[k]) hi[k] = $7
        if ($8 < clo[k]) clo[k] = $8; if ($8 > chi[k]) chi[k] = $8
    }
    END {
        print "| path | mode | whole run, µs per transaction | chip model alone, replayed | transactions |"
        print "|---|---|---|---|---|"
        for (i = 1; i <= rows; ++i) { k = order[i]
            printf "| %s | %.3f-%.3f | %.3f-%.3f | %s |\n", k, lo[k], hi[k], clo[k], chi[k], tx[k] }
    }'
echo "load average after: $(cut -d' ' -f1 /proc/loadavg)"
echo
echo "## The Linux backend's system calls, through FUSE"
echo
echo "load average before: $(cut -d' ' -f1 /proc/loadavg)"
"$dir/bench/fuse_update"
echo
echo "## sorvisp: latency and peak memory"
echo
echo "load average before: $(cut -d' ' -f1 /proc/loadavg)"
"$dir/bench/cli_latency" "$dir/cli/sorvisp" "$dir/samples"
echo
echo "### The largest image"
echo
bash bench/big_image.sh
echo
echo "## The Linux backend in Debian's kernel, under QEMU"
echo
echo "load average before: $(cut -d' ' -f1 /proc/loadavg)"
bash scripts/kernel-test.sh --bench | sed -n 's/\r$//; /^| /p'
