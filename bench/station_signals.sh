#!/usr/bin/env bash
# Stations of 16 chips at once on the real clock, each sent SIGTERM at a
# random moment (or none), repeated: every chip's log must read as a single
# run's log of the same outcome. A completed chip's log equals a single
# completed run's (its Verify line may say the chip was not read, when the
# signal came after the validation, as a single run then says); a stopped
# one's is that log up to the step it was in, then that step's failure, the
# run's error line and "ISP failed!"; a chip never started says so. The
# events must close every step the log closes.
# Usage: bench/station_signals.sh [ROUNDS]   (100)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
rounds=${1:-100}
source scripts/build-env.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target sorvisp >/dev/null
sorvisp=$PWD/build/linux/cli/sorvisp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export HOME=$work SORV_LOCK_DIR=$work
knobs=erase_ms=300,validate_ms=50,boot_ms=20,process_ms=5
"$sorvisp" sample --out s >/dev/null
"$sorvisp" update --config s/Config.ini --no-history --log single.log --sim "$knobs" -q

# How long a station takes, so a signal may land anywhere in it, or after.
start=$(date +%s.%N)
"$sorvisp" update --all --config s/Config.ini --no-history --log st.log --sim "ports=16,$knobs" \
    --jobs 16 -q >/dev/null
length=$(echo "$(date +%s.%N) - $start" | bc)
echo "a station of 16 chips takes ${length} s"

for ((round = 1; round <= rounds; round++)); do
    rm -f st*.log ev.jsonl
    "$sorvisp" update --all --config s/Config.ini --no-history --log st.log --events ev.jsonl \
        --sim "ports=16,$knobs" --jobs 16 -q --json >doc.json 2>/dev/null &
    pid=$!
    # A moment anywhere from the scan to past the end (then no signal lands).
    sleep "$(awk -v r=$RANDOM -v l="$length" 'BEGIN { printf "%.2f", r / 32767 * l * 1.2 }')"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" || true
    python3 - "$round" <<'EOF'
import json, re, sys

def masked(text):
    text = re.sub(r"[0-9][0-9:. ]*[0-9]", "N", text)
    scan = text.find("Graphics adapter initialization:")
    if scan >= 0:
        text = text[:scan] + text[text.find("...\r\n", scan) + 5:]
    return text.split("\r\n")

single = masked(open("single.log", encoding="utf-8", newline="").read())
body = [l for l in single if l.startswith("[N] ")]
doc = json.load(open("doc.json"))
events = [json.loads(l) for l in open("ev.jsonl")]
bad = []
for chip in doc["chips"]:
    port = f"sim port {chip['port']}"
    log = masked(open(chip["log"], encoding="utf-8", newline="").read())
    if chip["result"] == "completed":
        # A signal after the validation stops Verify's read: the chip is
        # then said to be unread, as a single run stopped there says it.
        verify = [l for l in log if l.startswith("Verify: ")]
        same = [l for l in log if not l.startswith("Verify: ")] == \
               [l for l in single if not l.startswith("Verify: ")]
        ok = same and len(verify) == 1 and (verify[0] in single or "ISP run interrupted" in verify[0])
    elif chip["result"] == "not started":
        ok = "Stopped before this chip was started" in log
    else:
        lines = [l for l in log if l.startswith("[N] ")]
        # The single run's messages up to the step it was in, then that
        # step's failure and whatever the run says after it.
        cut = next((i for i, l in enumerate(lines) if i >= len(body) or l != body[i]), len(lines))
        ok = cut > 0 and any(l.endswith(("failed!", "timed out!")) for l in lines[cut:]) \
             and log[-2:] == ["ISP failed!", ""]
    closes = sum(1 for l in log if re.search(r"\.\.\. (done!|failed!|timed out!)$|; going on\.$", l))
    ends = sum(1 for e in events if e.get("port") == port and e["event"] == "step-end")
    if not ok or closes != ends:
        bad.append(f"{port}: {chip['result']}, {closes} steps closed in the log, {ends} in the events")
print(f"round {sys.argv[1]}: exit {events[-1].get('exit') if events else '-'}, "
      + ("every chip's log whole" if not bad else "; ".join(bad)))
sys.exit(1 if bad else 0)
EOF
done
echo "$rounds stations: every chip's log read as a single run's of its outcome"
