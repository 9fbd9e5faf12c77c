#!/usr/bin/env bash
# The kernel step's own failures, without booting anything: a Linux 6.12
# that cannot be fetched fails scripts/kernel-test.sh with the reason, and
# no other kernel boots under its name; SORV_KERNEL_SKIP_OK=1 turns it into
# a skip that says so. A series that is not one never reaches apt.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
failed=0
fail() {
    echo "kernel_step_test: $*" >&2
    failed=1
}
# apt that knows no kernel, and notes each question.
cat >"$shim/apt-cache" <<SHIM
#!/bin/sh
echo "\$*" >>"$shim/asked"
exit 0
SHIM
chmod +x "$shim/apt-cache"

out=$(PATH="$shim:$PATH" SORV_KERNEL_SKIP_OK= bash "$repo/scripts/kernel-test.sh" --kernel 6.12 2>&1)
rc=$?
[ "$rc" = 3 ] || fail "a failed fetch of 6.12 ended with $rc, not 3: $out"
grep -q "cannot run Linux 6.12: Debian's Linux 6.12 could not be fetched" <<<"$out" ||
    fail "the failure does not say why: $out"
grep -q "booting\|every case passed" <<<"$out" && fail "a kernel booted in 6.12's place: $out"

out=$(PATH="$shim:$PATH" SORV_KERNEL_SKIP_OK=1 bash "$repo/scripts/kernel-test.sh" --kernel 6.12 2>&1)
rc=$?
[ "$rc" = 0 ] || fail "SORV_KERNEL_SKIP_OK=1 did not let the step skip ($rc): $out"
grep -q "=== kernel: skipped (Linux 6.12) (SORV_KERNEL_SKIP_OK=1)" <<<"$out" ||
    fail "the skip is not said: $out"

: >"$shim/asked"
for bad in '6.1|.*' '6.*' '6.12 ' '6' '.12' '6.12.1' '-6.12'; do
    PATH="$shim:$PATH" bash "$repo/scripts/fetch-kernel.sh" "$bad" >/dev/null 2>&1
    rc=$?
    [ "$rc" = 2 ] || fail "fetch-kernel took '$bad' for a series ($rc)"
done
[ -s "$shim/asked" ] && fail "apt was asked about a series that is not one: $(cat "$shim/asked")"
exit $failed
