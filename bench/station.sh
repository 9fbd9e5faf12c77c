#!/usr/bin/env bash
# The station row: four simulated chips on the real clock with the link
# model, `sorvisp update --all` against the slowest single chip's run (the
# target is the time of one) and the serial total; NVIDIA emulation, one
# chip at a time, against the sum of its single runs; and each vendor
# library's path with --jobs 2 against its slowest single run.
# Usage: bench/station.sh   (builds the bench preset; keep the machine idle)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${SORV_BENCH_JOBS:-4}" --target sorvisp >/dev/null
sorvisp=$PWD/build/bench/cli/sorvisp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sorvisp" sample --out "$work/s" >/dev/null
export SORV_LOCK_DIR=$work XDG_DATA_HOME=$work
# A chip as quick as the tests' real-clock runs, the link model on.
chip="erase_ms=300,validate_ms=50,boot_ms=20,process_ms=10,flash_info_ms=5"

seconds() {
    local start end
    start=$(date +%s.%N)
    (cd "$work" && "$@" --config s/Config.ini --no-history -q >/dev/null 2>&1) || {
        echo "station bench: '$*' failed" >&2
        exit 1
    }
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
row() { printf '| %s | %s | %.2f | %.2f | %.2f | %.3f |\n' "$@"; }

echo "| path | chips, jobs | slowest single s | sum of singles s | --all s | --all / slowest single (nvidia: / sum) |"
echo "|---|---|---|---|---|---|"
for path in sim linux; do
    slowest=0 sum=0
    for k in 1 2 3 4; do
        if [ $path = sim ]; then
            t=$(seconds "$sorvisp" update --vendor sim --sim "$chip")
        else
            t=$(seconds "$sorvisp" update --vendor linux --sim "$chip,linux_connector=card0-DP-$k:chip")
        fi
        sum=$(echo "$sum + $t" | bc -l)
        slowest=$(echo "if ($t > $slowest) $t else $slowest" | bc -l)
    done
    if [ $path = sim ]; then
        all=$(seconds "$sorvisp" update --all --vendor sim --sim "ports=4,$chip")
    else
        connectors=$(printf 'linux_connector=card0-DP-%s:chip,' 1 2 3 4)
        all=$(seconds "$sorvisp" update --all --vendor linux --sim "$connectors$chip")
    fi
    row "$path" "4, all at once" "$slowest" "$sum" "$all" "$(echo "$all / $slowest" | bc -l)"
done
sum=0
for k in 1 2; do
    t=$(seconds "$sorvisp" update --vendor nvidia --sim "$chip")
    sum=$(echo "$sum + $t" | bc -l)
done
all=$(seconds "$sorvisp" update --all --vendor nvidia --jobs 1 \
    --sim "nv_display=0:dp+chip,nv_display=0:dp+chip,$chip")
row nvidia "2, --jobs 1" "$t" "$sum" "$all" "$(echo "$all / $sum" | bc -l)"
# Each vendor library's path with --jobs 2: its emulation overlaps the two
# chips between library calls, against the slowest single run.
for path in nvidia amd intel intel-igcl; do
    case $path in
    nvidia) two="nv_display=0:dp+chip,nv_display=0:dp+chip" ;;
    amd) two="amd_display=0:dp+chip,amd_display=0:dp+chip" ;;
    intel) two="intel_device=0:dp+chip,intel_lspcon=13" ;;
    intel-igcl) two="igcl_output=0:dp+chip,igcl_output=0:dp+chip+id=0x200" ;;
    esac
    slowest=0 sum=0
    for k in 1 2; do
        t=$(seconds "$sorvisp" update --vendor "$path" --sim "$chip")
        sum=$(echo "$sum + $t" | bc -l)
        slowest=$(echo "if ($t > $slowest) $t else $slowest" | bc -l)
    done
    all=$(seconds "$sorvisp" update --all --vendor "$path" --jobs 2 --sim "$two,$chip")
    row "$path" "2, --jobs 2" "$slowest" "$sum" "$all" "$(echo "$all / $slowest" | bc -l)"
done
