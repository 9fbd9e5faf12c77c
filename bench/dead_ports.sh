#!/usr/bin/env bash
# A scan over ports whose hot-plug line is down, on the real clock, as each
# driver and kernel has it (i915 on 6.1 takes 0.64 s for each access to
# such a port): one dead port, then four, each before a port with the chip.
# The dead ports are read at once, so four should cost about what one does.
# Usage: bench/dead_ports.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/build-env.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target sorvisp >/dev/null
sorvisp=$PWD/build/linux/cli/sorvisp
knobs() {
    local driver=$1 dead=$2 k knobs="clock=real,linux_driver=$driver"
    for k in $(seq 1 "$dead"); do
        knobs+=",linux_connector=card0-DP-$k:disconnected+nohpd"
    done
    echo "$knobs,linux_connector=card0-DP-$((dead + 1)):chip"
}
echo "| driver | one dead port | four dead ports |"
echo "|---|---|---|"
for driver in i915-6.1 i915-6.12 amdgpu nouveau; do
    row="| $driver |"
    for dead in 1 4; do
        start=$(date +%s.%N)
        "$sorvisp" scan --vendor linux --sim "$(knobs "$driver" "$dead")" >/dev/null
        row+=" $(echo "$(date +%s.%N) - $start" | bc | xargs printf '%.2f') s |"
    done
    echo "$row"
done
