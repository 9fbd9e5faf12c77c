#!/usr/bin/env bash
# The largest F/W image the simulated chip's flash takes (64 MiB less 2 KB,
# flash_kb=65535): the peak memory of an update on the virtual clock in each
# chip mode, and of recording its trace and replaying it, with the trace's size.
# Usage: bench/big_image.sh   (needs build/bench: bench/run.sh builds it)
set -euo pipefail
cd "$(dirname "$0")/.."
sorvisp=$PWD/build/bench/cli/sorvisp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SORV_LOCK_DIR=$work XDG_DATA_HOME=$work XDG_STATE_HOME=$work
"$sorvisp" sample --out "$work/s" --fw-size $((64 * 1024 * 1024 - 2048 - 8)) >/dev/null
# Peak RSS (KB) and seconds of one process; its output dropped.
peak() {
    python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
took = time.monotonic() - start
if code != 0:
    sys.exit(f"big image bench: exit status {code}: {' '.join(sys.argv[1:])}")
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, f"{took:.2f}")
PY
}
cd "$work"
knobs=clock=virtual,flash_kb=65535
echo "F/W image: $(stat -c %s s/SorvISP_fw.bin) bytes"
echo
echo "| run | peak RSS KB | seconds |"
echo "|---|---|---|"
for mode in app irom; do
    read -r kb s < <(peak "$sorvisp" update --vendor sim --sim "$mode,$knobs" --config s/Config.ini \
        --no-history --log u.log -q)
    echo "| update, $mode (virtual clock) | $kb | $s |"
done
read -r kb s < <(peak "$sorvisp" update --vendor sim --sim "app,$knobs" --config s/Config.ini \
    --no-history --log t.log -q --trace t.jsonl)
echo "| update, app, recording its trace ($(stat -c %s t.jsonl) bytes) | $kb | $s |"
read -r kb s < <(peak "$sorvisp" update --config s/Config.ini --no-history --log r.log -q \
    --replay t.jsonl)
echo "| replay of that trace | $kb | $s |"
