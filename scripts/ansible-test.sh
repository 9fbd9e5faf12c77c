#!/usr/bin/env bash
# Runs the fleet roll-out playbook (packaging/ansible) against this machine
# over the simulator, as an IT department would against its stations:
# programs the chips not yet current (changed), leaves a current station
# unchanged, fails on a failed chip, and in check mode only scans.
# Needs the linux preset's sorvisp (scripts/test.sh builds it first).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
program=$PWD/build/linux/cli/sorvisp
[ -x "$program" ] || {
    cmake --preset linux >/dev/null
    cmake --build --preset linux --target sorvisp
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$program" sample --out "$tmp/images" >/dev/null
printf 'localhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3\n' \
    >"$tmp/inventory"
export ANSIBLE_NOCOLOR=1 ANSIBLE_LOCALHOST_WARNING=0 ANSIBLE_HOME=$tmp/ansible

passed=0
# play NAME SIM EXPECTED-RC CHANGED [ansible-playbook options]
play() {
    local name=$1 sim=$2 rc=$3 changed=$4
    shift 4
    local vars
    vars=$(printf '{"sorvisp_hosts": "localhost", "sorvisp_images": "%s", "sorvisp_dest": "%s",
        "sorvisp_program": "%s", "sorvisp_args": ["--sim", "%s"],
        "sorvisp_environment": {"SORV_LOCK_DIR": "%s", "XDG_DATA_HOME": "%s"}}' \
        "$tmp/images" "$tmp/dest" "$program" "$sim" "$tmp" "$tmp")
    local got=0
    ansible-playbook -i "$tmp/inventory" -e "$vars" "$@" packaging/ansible/sorvisp-update.yml \
        >"$tmp/out.txt" 2>&1 || got=$?
    if [ "$got" -ne "$rc" ] || ! grep -q "localhost .*changed=$changed " "$tmp/out.txt"; then
        echo "ansible test: $name: exit $got (expected $rc), want changed=$changed" >&2
        cat "$tmp/out.txt" >&2
        exit 1
    fi
    echo "ok: $name"
    passed=$((passed + 1))
}
records() { [ -f "$tmp/sorvisp/history.jsonl" ] && wc -l <"$tmp/sorvisp/history.jsonl" || echo 0; }

# The first run copies the set and programs two of the three chips.
play "old chips are programmed" "ports=3,clock=virtual,p1.mode=app,p1.fw=2.1.7" 0 2
grep -q '"result":"already current"' "$tmp/sorvisp/history.jsonl"
play "a current station is left unchanged" "ports=2,clock=virtual,mode=app,fw=2.1.7" 0 0
play "a failed chip fails the host" "ports=2,clock=virtual,p2.disconnect_after=300000" 2 0
before=$(records)
play "check mode only scans" "ports=2,clock=virtual" 0 0 --check
[ "$(records)" = "$before" ] || {
    echo "ansible test: check mode updated a chip" >&2
    exit 1
}
echo "$passed passed, 0 failed"
