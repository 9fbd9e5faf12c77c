#!/usr/bin/env bash
# Records the golden traces in tests/traces: a full update on every backend
# path in both chip modes, and two failed runs, over the emulated drivers on
# the virtual clock. Run it only when a change of the traffic is intended,
# and say why in the commit.
# Usage: scripts/record-traces.sh   (after the linux preset is built)
set -euo pipefail
cd "$(dirname "$0")/.."
sorvisp=$PWD/build/linux/cli/sorvisp
out=$PWD/tests/traces
[ -x "$sorvisp" ] || { echo "build the linux preset first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SORV_LOCK_DIR=$work XDG_DATA_HOME=$work
cd "$work"
"$sorvisp" sample --out s >/dev/null

record() {
    local name=$1
    shift
    rm -f "$out/$name.jsonl.gz"
    "$sorvisp" update --config s/Config.ini --no-history -q --trace "$name.jsonl" "$@" || true
    gzip -9n "$name.jsonl"
    mv "$name.jsonl.gz" "$out/"
    echo "$name: $(stat -c %s "$out/$name.jsonl.gz") bytes"
}

for path in sim nvidia amd intel linux; do
    for mode in irom app; do
        record "$path-$mode" --vendor "$path" --sim "mode=$mode,clock=virtual"
    done
done
record sim-lost-mid-payload --vendor sim --sim clock=virtual,disconnect_after=300000
record amd-validation-stuck --vendor amd --sim clock=virtual,mode=app,stuck=0x50D:0xF8
