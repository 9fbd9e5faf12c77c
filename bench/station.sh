#!/usr/bin/env bash
# A station on the real clock with the link model: `sorvisp update --all`
# over 1, 2, 4, 8 and 16 simulated chips, pinned (taskset) to 2 and then 4
# cores, on the simulator and on the Linux backend over its emulated kernel,
# against the slowest single chip's run on the same cores (the target is the
# time of one), with the CPU time (user + system) per chip; then NVIDIA
# emulation one chip at a time against the sum of its single runs, and each
# vendor library's path with --jobs 2 against its slowest single run.
# Usage: bench/station.sh [CORES...]   (taskset lists, by default the last 2
#        and the last 4 cores; builds the bench preset; keep the machine idle)
# SORV_STATION_SIZES changes the station sizes ("1 2 4 8 16").
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_sorvisp.sh
last=$(($(nproc) - 1))
coreSets=("$@")
[ ${#coreSets[@]} -gt 0 ] || coreSets=("$((last - 1)),$last" "$((last - 3))-$last")
sizes=(${SORV_STATION_SIZES:-1 2 4 8 16})
# A chip as quick as the tests' real-clock runs, the link model on.
chip="erase_ms=300,validate_ms=50,boot_ms=20,process_ms=10,flash_info_ms=5"

# Prints the wall and the CPU (user + system) seconds of one run on $cores.
measure() {
    local out
    out=$({
        TIMEFORMAT='%R %U %S'
        time (cd "$work" && taskset -c "$cores" "$@" --config s/Config.ini --no-history -q \
            >/dev/null 2>&1)
    } 2>&1) || {
        echo "station bench: '$*' failed" >&2
        exit 1
    }
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$out"
}
loadavg() { cut -d' ' -f1 /proc/loadavg; }
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.3f'; }
single() {
    if [ "$1" = sim ]; then
        measure "$sorvisp" update --vendor sim --sim "$chip"
    else
        measure "$sorvisp" update --vendor linux --sim "$chip,linux_connector=card0-DP-1:chip"
    fi
}
station() {
    if [ "$1" = sim ]; then
        measure "$sorvisp" update --all --vendor sim --sim "ports=$2,$chip"
    else
        measure "$sorvisp" update --all --vendor linux \
            --sim "$(for k in $(seq 1 "$2"); do printf 'linux_connector=card0-DP-%s:chip,' "$k"; done)$chip"
    fi
}

echo "| path | cores | chips | slowest single s | CPU s a single chip | --all s | --all / slowest single | CPU s per chip | load average |"
echo "|---|---|---|---|---|---|---|---|---|"
for path in sim linux; do
    for cores in "${coreSets[@]}"; do
        ncores=$(taskset -c "$cores" nproc)
        # The slowest of three single runs, and its CPU.
        slowest=0 singleCpu=0
        for k in 1 2 3; do
            read -r t c <<<"$(single $path)"
            if [ "$(echo "$t > $slowest" | bc -l)" = 1 ]; then slowest=$t singleCpu=$c; fi
        done
        for n in "${sizes[@]}"; do
            load=$(loadavg)
            read -r t c <<<"$(station $path "$n")"
            printf '| %s | %s (%s) | %s | %.2f | %.3f | %.2f | %s | %.3f | %s |\n' "$path" "$ncores" \
                "$cores" "$n" "$slowest" "$singleCpu" "$t" "$(ratio "$t" "$slowest")" \
                "$(echo "$c / $n" | bc -l)" "$load"
        done
    done
done
echo
# The vendor libraries' paths, on the larger core set.
cores=${coreSets[-1]}
echo "| path | chips, jobs | slowest single s | sum of singles s | --all s | --all / slowest single (nvidia --jobs 1: / sum) | load average |"
echo "|---|---|---|---|---|---|---|"
vrow() { printf '| %s | %s | %.2f | %.2f | %.2f | %s | %s |\n' "$@"; }
sum=0
load=$(loadavg)
for k in 1 2; do
    read -r t c <<<"$(measure "$sorvisp" update --vendor nvidia --sim "$chip")"
    sum=$(echo "$sum + $t" | bc -l)
done
read -r all c <<<"$(measure "$sorvisp" update --all --vendor nvidia --jobs 1 \
    --sim "nv_display=0:dp+chip,nv_display=0:dp+chip,$chip")"
vrow nvidia "2, --jobs 1" "$t" "$sum" "$all" "$(ratio "$all" "$sum")" "$load"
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
    load=$(loadavg)
    for k in 1 2; do
        read -r t c <<<"$(measure "$sorvisp" update --vendor "$path" --sim "$chip")"
        sum=$(echo "$sum + $t" | bc -l)
        slowest=$(echo "if ($t > $slowest) $t else $slowest" | bc -l)
    done
    read -r all c <<<"$(measure "$sorvisp" update --all --vendor "$path" --jobs 2 --sim "$two,$chip")"
    vrow "$path" "2, --jobs 2" "$slowest" "$sum" "$all" "$(ratio "$all" "$slowest")" "$load"
done
