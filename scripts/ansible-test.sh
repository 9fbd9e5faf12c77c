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
# play NAME SIM EXPECTED-RC CHANGED [ansible-playbook options]; SIM empty:
# the image set's own settings name the chip. The image set is $images.
images=$tmp/images
play() {
    local name=$1 sim=$2 rc=$3 changed=$4
    shift 4
    local vars args='[]'
    [ -z "$sim" ] || args="[\"--sim\", \"$sim\"]"
    vars=$(printf '{"sorvisp_hosts": "localhost", "sorvisp_images": "%s", "sorvisp_dest": "%s",
        "sorvisp_program": "%s", "sorvisp_args": %s,
        "sorvisp_log_dir": "%s/logs", "sorvisp_fetch_dir": "%s/fetched",
        "sorvisp_environment": {"SORV_LOCK_DIR": "%s", "XDG_DATA_HOME": "%s"}}' \
        "$images" "$tmp/dest" "$program" "$args" "$tmp" "$tmp" "$tmp" "$tmp")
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

# What the operator reads: one line per chip, never the raw JSON.
reads() {
    grep -q -- "$1" "$tmp/out.txt" || {
        echo "ansible test: the output lacks: $1" >&2
        cat "$tmp/out.txt" >&2
        exit 1
    }
}
no_json() {
    ! grep -q '"chipBefore"' "$tmp/out.txt" || {
        echo "ansible test: the output dumps sorvisp's JSON" >&2
        exit 1
    }
}

# The first run programs two of the three chips; the copy is no change.
play "old chips are programmed" "ports=3,clock=virtual,p1.mode=app,p1.fw=2.1.7" 0 1
reads "sim port 1: Sorv_5100 (on cut1.1)  App: v2.001.007 already runs the image's version"
! grep -q 'No CMDB' "$tmp/out.txt" || { echo "ansible test: a chip's line says No CMDB" >&2; exit 1; }
reads "sim port 2: Sorv_5100 iROM (on cut1.1) \[link good\] -> v2.001.007 (completed)"
no_json
grep -q '"result":"already current"' "$tmp/sorvisp/history.jsonl"
ls "$tmp/logs"/sorvisp-*.log >/dev/null
play "a current station is left unchanged" "ports=2,clock=virtual,mode=app,fw=2.1.7" 0 0
# A chip that failed: the host fails at the end, the other chip's programming
# is a change, and the run's log comes back to the controller.
rm -rf "$tmp/fetched"
play "a failed chip fails the host" "ports=2,clock=virtual,p2.mode=app,p2.disconnect_after=300000" 2 1
reads "sim port 1: Sorv_5100 iROM (on cut1.1) \[link good\] -> v2.001.007 (completed)"
# The failed chip's own advice, not a fixed text; the logs' whole path.
reads "sim port 2: Sorv_5100 (on cut1.1)  App: v1.002.003; CMDB: v1.05 (Rev: 2.3.4) \[link good\] FAILED: Failed to send payload.*\. Sorv's flash was erased: the next update may find it in iROM mode and need the ISP driver! The failure signal could not be written: Sorv may still be in update mode\. Power-cycle the converter, then run the update again! Log: $tmp/logs/sorvisp-.*-sim-port2.log"
reads "1 of 2 chips not updated (sorvisp exit status 1); the log is in $tmp/fetched/localhost$tmp/logs/sorvisp-"
no_json
ls "$tmp/fetched"/localhost/"$tmp"/logs/sorvisp-*.log >/dev/null
# and the failed chip's own log with it
grep -q "ISP failed!" "$tmp/fetched"/localhost/"$tmp"/logs/sorvisp-*-sim-port2.log
# A chip over a poor link is left alone, with the reason; the other is programmed.
play "a poor link leaves its chip alone" "ports=2,clock=virtual,p2.fail_read=0%50" 2 1
reads "sim port 2: Sorv_5100 iROM (on cut1.1) \[link poor\] NOT STARTED: the link is poor (2 of 200 reads failed with NACK); nothing was written"
reads "sim port 1: Sorv_5100 iROM (on cut1.1) \[link good\] -> v2.001.007 (completed)"
reads "1 of 2 chips not updated (sorvisp exit status 3)"
before=$(records)
play "check mode lists what a run would program" "ports=3,clock=virtual,p1.mode=app,p1.fw=2.1.7" 0 1 --check
reads "sim port 1: Sorv_5100 (on cut1.1)  App: v2.001.007; CMDB: .* already runs v2.001.007"
reads "sim port 2: Sorv_5100 iROM (on cut1.1) .*\[link good: 50 reads, none failed.*\] would be programmed to v2.001.007"
[ "$(records)" = "$before" ] || {
    echo "ansible test: check mode updated a chip" >&2
    exit 1
}
# An image set whose settings name the chip: check mode reads it as a run
# would, with the set's Config.ini.
mkdir -p "$tmp/set"
cp "$images"/SorvISP_*.bin "$tmp/set/"
{ cat "$images/Config.ini"; printf 'SimulatedChip=ports=2,clock=virtual,p2.mode=app,p2.fw=2.1.7\r\n'; } \
    >"$tmp/set/Config.ini"
images=$tmp/set
play "check mode reads with the set's settings" "" 0 1 --check
reads "sim port 1: Sorv_5100 iROM (on cut1.1) .* would be programmed to v2.001.007"
reads "sim port 2: Sorv_5100 (on cut1.1)  App: v2.001.007; CMDB: .* already runs v2.001.007"
# A signed package: a chip it is not for is left alone, the others are
# programmed; in check mode a package the station would refuse fails the host.
images=$tmp/images
minisign -G -W -p "$tmp/key.pub" -s "$tmp/key.sec" >/dev/null
mkdir -p "$tmp/keys" && cp "$tmp/key.pub" "$tmp/keys/"
"$program" package create "$tmp/release.zip" --fw "$images/SorvISP_fw.bin" \
    --driver "$images/SorvISP_driver.bin" --name "Release 2.1.7" --chip Sorv_5100 --irom \
    --sign-key "$tmp/key.sec" >/dev/null
package=$(printf '{"sorvisp_package": "%s", "sorvisp_keys": "%s"}' "$tmp/release.zip" "$tmp/keys")
play "a package leaves the chip it is not for alone" "ports=2,clock=virtual,p2.model=5120" 2 1 -e "$package"
reads "sim port 1: Sorv_5100 iROM (on cut1.1) \[link good\] -> v2.001.007 (completed)"
reads "sim port 2: Sorv_5120 iROM (on cut1.1) NOT STARTED: package is for Sorv_5100, not this chip: a Sorv_5120 (cut 1.1); nothing was written. Give this chip a package made for it."
reads "1 of 2 chips not updated (sorvisp exit status 4)"
grep -q '"package":{"keyId":"' "$tmp/sorvisp/history.jsonl"
play "check mode verifies the package" "ports=1,clock=virtual" 0 1 --check -e "$package"
reads "sim port 1: Sorv_5100 iROM (on cut1.1) .* would be programmed to v2.001.007"
"$program" package create "$tmp/unsigned.zip" --fw "$images/SorvISP_fw.bin" --name x \
    --chip Sorv_5100 >/dev/null
unsigned=$(printf '{"sorvisp_package": "%s", "sorvisp_keys": "%s"}' "$tmp/unsigned.zip" "$tmp/keys")
play "check mode fails on a package the station would refuse" "ports=1,clock=virtual" 2 0 --check -e "$unsigned"
reads "is unsigned: a run takes only a package signed by a trusted key"
before=$(records)
play "a run refuses an unsigned package before any chip" "ports=1,clock=virtual" 2 0 -e "$unsigned"
reads "is unsigned"
[ "$(records)" = "$before" ] || {
    echo "ansible test: a refused package reached a chip" >&2
    exit 1
}
echo "$passed passed, 0 failed"
