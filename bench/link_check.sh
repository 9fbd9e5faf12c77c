#!/usr/bin/env bash
# The link check on the real clock, on every backend path: its own cost per
# read (the link model off: what the tool and the path spend on a read), and
# how close its predicted update time comes to an update measured right after
# on the same link, with the link model alone and with a slower, jittery link
# (the latency knob). A ratio outside 0.95..1.05 is flagged and fails the
# script: on a quiet machine the prediction is within 5 %.
# Usage: [ROWS=single|station|late] bench/link_check.sh [PATH...]   (default: every path, all tables)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/build-env.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "${jobs:-2}" --target sorvisp >/dev/null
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
# The --sim knobs of N chips on PATH.
chips_for() {
    local chips
    case $1 in
    sim) chips="ports=$2" ;;
    linux) chips=$(seq -f 'linux_connector=card0-DP-%g:chip' -s, 1 "$2") ;;
    nvidia) chips=$(printf 'nv_display=0:dp+chip,%.0s' $(seq "$2")) ;;
    amd) chips=$(printf 'amd_display=0:dp+chip,%.0s' $(seq "$2")) ;;
    intel) chips=$(printf 'intel_device=0:dp+chip,%.0s' $(seq "$2")) ;;
    intel-igcl) chips=$(seq -f 'igcl_output=0:dp+chip+id=0x%g00' -s, 1 "$2") ;;
    esac
    echo "${chips%,}"
}
# Late chips: three chips on one path with --jobs 2, so the third starts
# when one of the first two ends, beside the other's run already under way:
# the second slow (slow-second: the third joins near the slow chip's end), or
# the first refused by its check (p1.fail_read) and the third slow
# (slow-late: it joins the fast second chip early in its run). Each chip's
# prediction (the last the station gave: its check's, or the one brought up
# to date when a chip joined it) against the rest of its run, as in the
# station rows. LATE=slow-second or LATE=slow-late gives one layout.
late_rows() {
    echo "| path | layout | port | started | predicted at its check | brought up to date | measured | ratio |"
    echo "|---|---|---|---|---|---|---|---|"
    for layout in ${LATE:-slow-second slow-late}; do
    case $layout in
    slow-second) knobs="p2.latency=500:400:11" ;;
    *) knobs="p1.fail_read=0%50,p3.latency=500:400:11" ;;
    esac
    for path in "${paths[@]}"; do
        chips=$(chips_for "$path" 3)
        rm -f "$tmp/lev.txt"
        "$sorvisp" update --all --linkcheck --jobs 2 --vendor "$path" \
            --sim "app,$chips,$knobs" --config "$tmp/s/Config.ini" --json --no-history \
            --log "$tmp/lt.log" --events "$tmp/lev.txt" >"$tmp/lt.json" 2>"$tmp/lt.err" || true
        python3 - "$path $layout" "$tmp/lt.json" "$tmp/lt.err" "$tmp/lev.txt" >>"$tmp/late" <<'PY'
import datetime, json, sys
path, doc, err, events = sys.argv[1:]
path = " | ".join(path.split())
try:
    d = json.load(open(doc))
except ValueError:
    d = {}
if "chips" not in d:
    why = open(err).read().strip().splitlines()
    print(f"| {path} | not run: {why[0] if why else d} | | | | | |")
    sys.exit()
t = lambda e: datetime.datetime.fromisoformat(e["time"]).timestamp()
spans, starts, newer = {}, {}, {}
first = None
for line in open(events):
    e = json.loads(line)
    if e.get("event") == "chip-start":
        first = first if first is not None else t(e)
        starts[e["portNumber"]] = t(e) - first
    if e.get("event") == "step-end" and e.get("step") == "linkcheck":
        spans[e["portNumber"]] = [t(e), None]
    if e.get("event") == "prediction":
        newer[e["portNumber"]] = e["seconds"]
    if e.get("event") == "chip-end" and e["portNumber"] in spans:
        spans[e["portNumber"]][1] = t(e)
for c in d["chips"]:
    if c.get("result") == "not started":
        print(f"| {path} | {c['port']} | | | | not started | |")
        continue
    checked = c["linkCheck"]["prediction"]["seconds"]
    p = newer.get(c["port"], checked)
    later = f"{newer[c['port']]:.2f} s" if c["port"] in newer else "-"
    start, end = spans.get(c["port"], [None, None])
    at = f"{starts.get(c['port'], 0):.1f} s"
    if end is None:
        print(f"| {path} | {c['port']} | {at} | {checked:.2f} s | {later} | {c['result']} | |")
        continue
    m = end - start
    flag = "" if 0.95 <= p / m <= 1.05 else " (off by more than 5 %)"
    print(f"| {path} | {c['port']} | {at} | {checked:.2f} s | {later} | {m:.2f} s | {p / m:.3f}{flag} |")
PY
    done
    done
    cat "$tmp/late"
    off=$((off + $(grep -c 'off by more' "$tmp/late" || true)))
}
# ROWS=late gives them alone; every table, them first.
case ${ROWS:-all} in
late)
    late_rows
    [ "$off" -eq 0 ] || {
        echo "$off predictions off by more than 5 %" >&2
        exit 1
    }
    exit 0
    ;;
all) late_rows && echo ;;
esac
single_rows() {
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
}
[ "${ROWS:-all}" = station ] || single_rows
# A station: one slow chip (p2.latency=500:400:11; pK. counts the chips
# from 1) beside fast ones, checked and updated together: two chips with
# --jobs 2, then three at once (--jobs 3). Each chip's prediction against
# the rest of its run in the events, from its check's end (once the chips
# beside it have checked theirs) to its own end; the chips on one driver
# library's lock take turns at their checks, and each prediction counts the
# others on that lock. Judged as the single rows are.
station_rows() {
    echo "| path | station | port | predicted | measured | ratio |"
    echo "|---|---|---|---|---|---|"
    for path in "${paths[@]}"; do
        for n in 2 3; do
            chips=$(chips_for "$path" "$n")
            rm -f "$tmp/ev.txt"
            "$sorvisp" update --all --linkcheck --jobs "$n" --vendor "$path" \
                --sim "app,$chips,p2.latency=500:400:11" --config "$tmp/s/Config.ini" --json --no-history \
                --log "$tmp/st.log" --events "$tmp/ev.txt" >"$tmp/st.json" 2>"$tmp/st.err" || true
            python3 - "$path" "$n" "$tmp/st.json" "$tmp/st.err" "$tmp/ev.txt" >>"$tmp/rows" <<'PY'
import datetime, json, sys
path, n, doc, err, events = sys.argv[1:]
try:
    d = json.load(open(doc))
except ValueError:
    d = {}
if "chips" not in d:
    why = open(err).read().strip().splitlines()
    print(f"| {path} | not run: {why[0] if why else d} | | | | |")
    sys.exit()
t = lambda e: datetime.datetime.fromisoformat(e["time"]).timestamp()
spans = {}
for line in open(events):
    e = json.loads(line)
    if e.get("event") == "step-end" and e.get("step") == "linkcheck":
        spans[e["portNumber"]] = [t(e), None]
    if e.get("event") == "chip-end" and e["portNumber"] in spans:
        spans[e["portNumber"]][1] = t(e)
for c in d["chips"]:
    p = c["linkCheck"]["prediction"]["seconds"]
    start, end = spans.get(c["port"], [None, None])
    if end is None:
        print(f"| {path} | {n} chips, --jobs {n} | {c['port']} | {p:.2f} s | {c['result']} | |")
        continue
    m = end - start
    flag = "" if 0.95 <= p / m <= 1.05 else " (off by more than 5 %)"
    print(f"| {path} | {n} chips, --jobs {n} | {c['port']} | {p:.2f} s | {m:.2f} s | {p / m:.3f}{flag} |")
PY
        done
    done
    cat "$tmp/rows"
    off=$((off + $(grep -c 'off by more' "$tmp/rows" || true)))
}
[ "${ROWS:-all}" = single ] || { echo; station_rows; }
[ "$off" -eq 0 ] || {
    echo "$off predictions off by more than 5 %" >&2
    exit 1
}
