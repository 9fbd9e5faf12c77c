#!/usr/bin/env bash
# A whole `sorvisp update` process on the real clock with the link model,
# against the bound of everything it declares: the engine's run (its
# transactions' link time and its pauses), the steps around it (the scan
# and the chip's identification before, Verify's wait and reads after),
# each from the same process on the virtual clock, where the tool costs
# nothing, and the program's start-up (the median of `sorvisp --help`).
# Usage: bench/process_bound.sh [PATH...]   (sim nvidia amd intel intel-igcl linux)
# SORV_BENCH_CORES pins the runs (taskset list; all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_sorvisp.sh
paths=("$@")
[ ${#paths[@]} -gt 0 ] || paths=(sim nvidia amd intel intel-igcl linux)
pin=(taskset -c "${SORV_BENCH_CORES:-0-$(($(nproc) - 1))}")
run() { (cd "$work" && "${pin[@]}" "$sorvisp" "$@"); }
now() { date +%s.%N; }

# The program alone: the median of 11 starts.
startup=$(for k in $(seq 11); do
    s=$(now)
    run --help >/dev/null
    echo "$(now) - $s" | bc -l
done | sort -n | sed -n 6p)

echo "load average before: $(cut -d' ' -f1 /proc/loadavg); start-up $(printf '%.1f' "$(echo "$startup * 1000" | bc -l)") ms"
echo
echo "| path | mode | run: bound s | before the run: ms | Verify: wait + reads, ms (transactions) | start-up ms | bound s | measured s | ratio |"
echo "|---|---|---|---|---|---|---|---|---|"
for path in "${paths[@]}"; do
    for mode in app irom; do
        rm -f "$work/t.jsonl"
        doc=$(run update --vendor "$path" --sim "$mode,clock=virtual" --config s/Config.ini \
            --no-history --log "$work/v.log" --json --trace "$work/t.jsonl")
        runMs=$(python3 -c "import json,sys; print(json.loads(sys.argv[1])['durationMs'])" "$doc")
        # Verify starts with its wait, the last pause of 150 ms: what follows
        # it is its reads.
        read -r lastMs verifyMs verifyTx < <(python3 - "$work/t.jsonl" <<'EOF'
import json, sys
times = [json.loads(line).get("timeMs") for line in open(sys.argv[1])]
times = [t for t in times if t is not None]
gap = max(i for i in range(1, len(times)) if times[i] - times[i - 1] >= 149.9)
print(times[-1], times[-1] - times[gap - 1], len(times) - gap)
EOF
        )
        s=$(now)
        run update --vendor "$path" --sim "$mode" --config s/Config.ini --no-history \
            --log "$work/r.log" -q >/dev/null 2>&1
        measured=$(echo "$(now) - $s" | bc -l)
        bound=$(echo "$lastMs / 1000 + $startup" | bc -l)
        printf '| %s | %s | %.3f | %.1f | %.1f (%s) | %.1f | %.3f | %.3f | %.4f |\n' "$path" "$mode" \
            "$(echo "$runMs / 1000" | bc -l)" "$(echo "$lastMs - $runMs - $verifyMs" | bc -l)" \
            "$verifyMs" "$verifyTx" "$(echo "$startup * 1000" | bc -l)" "$bound" "$measured" \
            "$(echo "$measured / $bound" | bc -l)"
    done
done
