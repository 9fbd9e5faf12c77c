#!/usr/bin/env bash
# The link check on the real clock, on every backend path: its own cost per
# read (the link model off: what the tool and the path spend on a read), and
# how close its predicted update time comes to an update measured right after
# on the same link, with the link model alone and with a slower, jittery link
# (the latency knob). A ratio outside 0.95..1.05 is flagged and fails the
# script: on a quiet machine the prediction is within 5 %.
# Usage: bench/link_check.sh [PATH...]   (default: every path)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/build-env.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target sorvisp >/dev/null
sorvisp=$PWD/build/linux/cli/sorvisp
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The runs' locks and logs stay in the bench's own folder.
export SORV_LOCK_DIR=$tmp XDG_DATA_HOME=$tmp XDG_STATE_HOME=$tmp
"$sorvisp" sample --out "$tmp/s" >/dev/null
paths=("$@")
[ ${#paths[@]} -gt 0 ] || paths=(sim nvidia amd intel intel-igcl linux)
field() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }
off=0
echo "| path | check's cost a read (link off) | link | predicted | measured | ratio |"
echo "|---|---|---|---|---|---|"
for path in "${paths[@]}"; do
    cost=$("$sorvisp" linkcheck --no-history --vendor "$path" --sim app,link=off --reads 2000 --json \
        --log "$tmp/l.log" | field "d['chips'][0]['link']['latencyUs']['median']")
    for link in "model" "latency=300:200:7"; do
        knobs=app
        [ "$link" = model ] || knobs+=",$link"
        predicted=$("$sorvisp" linkcheck --no-history --vendor "$path" --sim "$knobs" --config "$tmp/s/Config.ini" \
            --json --log "$tmp/l.log" | field "d['chips'][0]['link']['prediction']['seconds']")
        measured=$("$sorvisp" update --vendor "$path" --sim "$knobs" --config "$tmp/s/Config.ini" \
            --json --no-history --log "$tmp/u.log" | field "d['durationMs'] / 1000")
        ratio=$(echo "$predicted / $measured" | bc -l | xargs printf '%.3f')
        flag=""
        if [ "$(echo "$ratio < 0.95 || $ratio > 1.05" | bc -l)" = 1 ]; then
            flag=" (off by more than 5 %)"
            off=$((off + 1))
        fi
        echo "| $path | $cost µs | $link | $predicted s | $measured s | $ratio$flag |"
    done
done
# A station: two chips, the second slowed (p2.latency=500:400:11; pK.
# counts the chips from 1), checked and updated at once (--jobs 2), each
# chip's prediction against its own time
# (from its start: identification, the check and Verify included, about
# 0.3 s). A vendor library's lock is shared by its chips; the prediction
# does not yet count the other chip's link, so these rows are shown, not
# judged.
echo
echo "| path | station (--jobs 2) | port | predicted | measured | ratio |"
echo "|---|---|---|---|---|---|"
for path in "${paths[@]}"; do
    case $path in
    sim) two="ports=2" ;;
    linux) two="linux_connector=card0-DP-1:chip,linux_connector=card0-DP-2:chip" ;;
    nvidia) two="nv_display=0:dp+chip,nv_display=0:dp+chip" ;;
    amd) two="amd_display=0:dp+chip,amd_display=0:dp+chip" ;;
    intel) two="intel_device=0:dp+chip,intel_lspcon=13" ;;
    intel-igcl) two="igcl_output=0:dp+chip,igcl_output=0:dp+chip+id=0x200" ;;
    esac
    "$sorvisp" update --all --linkcheck --jobs 2 --vendor "$path" \
        --sim "app,$two,p2.latency=500:400:11" --config "$tmp/s/Config.ini" --json --no-history \
        --log "$tmp/st.log" >"$tmp/st.json" 2>"$tmp/st.err" || true
    python3 -c '
import json, sys
try:
    d = json.load(open(sys.argv[2]))
except ValueError:
    d = {}
if "chips" not in d:
    why = open(sys.argv[3]).read().strip().splitlines()
    print(f"| {sys.argv[1]} | not run: {why[0] if why else d} | | | | |")
    sys.exit()
for c in d["chips"]:
    p = c["linkCheck"]["prediction"]["seconds"]
    m = c["durationMs"] / 1000
    port = c["port"]
    print(f"| {sys.argv[1]} | p2 slow | {port} | {p:.2f} s | {m:.2f} s | {p / m:.3f} |")
' "$path" "$tmp/st.json" "$tmp/st.err"
done
[ "$off" -eq 0 ] || {
    echo "$off predictions off by more than 5 %" >&2
    exit 1
}
