#!/usr/bin/env bash
# Runs the Linux backend against Debian's own kernel: builds the test DRM
# driver (tests/kernel) against the kernel's headers, makes a small
# initramfs (busybox and the modules that reach this machine's files over
# virtio-9p), boots the kernel in QEMU, and inside the guest runs the
# build's kernel_guest_test and sorvisp against the real /dev/drm_dp_aux*,
# /dev/i2c-* and /sys/class/drm. This machine's files are shared
# read-only; the guest's results come back through a second, writable share
# and are printed here.
# The kernel: the newest installed Debian amd64 one (Debian 12's 6.1), or
# with --kernel SERIES one that scripts/fetch-kernel.sh unpacks into
# build/kernels/ (6.12, Debian 13's series built for Debian 12); the guest
# then sees that kernel's modules as /lib/modules. A kernel that cannot be
# fetched or booted fails the step (exit status 3) with the reason; with
# SORV_KERNEL_SKIP_OK=1 (a developer's machine without QEMU or the network)
# it is said and skipped instead, and no other kernel stands in for it.
# The last line names the kernel the guest booted.
# SORV_GUEST_ROWS (a regular expression over a row's --sim knobs) runs only
# the rows of the kernel-behaviour table it matches.
# Usage: scripts/kernel-test.sh [--kernel SERIES] [GTEST_FILTER]
#        scripts/kernel-test.sh [--kernel SERIES] --bench   (bench/kernel_update instead)
# Needs build/linux built (scripts/test.sh linux does it first), or for
# --bench build/bench (bench/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
series=
if [ "${1:-}" = --kernel ]; then
    series=${2:?--kernel needs a series, such as 6.12}
    shift 2
fi
filter=${1:-*}
guest_programs=(build/linux/tests/kernel_guest_test build/linux/cli/sorvisp)
if [ "$filter" = --bench ]; then
    guest_programs=(build/bench/bench/kernel_update)
fi
skip() {
    if [ "${SORV_KERNEL_SKIP_OK:-}" = 1 ]; then
        echo "=== kernel: skipped${series:+ (Linux $series)} (SORV_KERNEL_SKIP_OK=1): $*"
        exit 0
    fi
    echo "kernel-test: cannot run${series:+ Linux $series}: $* (SORV_KERNEL_SKIP_OK=1 lets" \
        "the step skip on a developer's machine)" >&2
    exit 3
}

[ "$(uname -m)" = x86_64 ] || skip "the guest is Debian's amd64 kernel; this machine is $(uname -m)"
# The kernel's files: installed (kroot /), or unpacked under build/kernels.
kroot=
if [ -n "$series" ]; then
    fetched=$(bash scripts/fetch-kernel.sh "$series") ||
        skip "Debian's Linux $series could not be fetched (above)"
    kroot=$(echo "$fetched" | tail -1)
    [ -d "$kroot/lib/modules" ] || skip "scripts/fetch-kernel.sh gave no kernel tree ($kroot)"
fi
kver=
if [ -n "$kroot" ]; then
    kver=$(ls "$kroot/lib/modules" | grep -E -- '-amd64$' | sort -V | tail -1)
    case "$kver" in
    "$series".*) ;;
    *) skip "the fetched tree holds ${kver:-no kernel}, not Linux $series" ;;
    esac
else
    # The newest Debian kernel whose image and headers are both installed.
    kroot=/
    for v in $(ls /lib/modules 2>/dev/null | grep -E -- '-amd64$' | sort -V); do
        [ -f "/boot/vmlinuz-$v" ] && [ -d "/lib/modules/$v/build" ] && kver=$v
    done
fi
[ -n "$kver" ] || skip "no Debian amd64 kernel with its headers (linux-image-amd64, linux-headers-amd64)"
kroot=${kroot%/}
modules=$kroot/lib/modules/$kver
vmlinuz=$kroot/boot/vmlinuz-$kver
[ -r "$vmlinuz" ] || skip "$vmlinuz is not readable by this user"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
[ -x /bin/busybox ] || skip "/bin/busybox is missing (busybox-static)"
for f in "${guest_programs[@]}"; do
    [ -x "$f" ] || {
        echo "kernel-test: $f is not built; run scripts/test.sh linux (or bench/run.sh) first" >&2
        exit 1
    }
done

case "$repo" in
/run/* | /proc/* | /sys/* | /dev/*)
    echo "kernel-test: the guest mounts its own $repo's top folder; move the clone elsewhere" >&2
    exit 1
    ;;
esac

# The module and the initramfs are kept in build/kernel/cache under a key
# of the kernel version and a hash of everything they are made of (their
# sources, the kernel's headers or modules, busybox, the recipe below), so a
# second run of the same clone boots at once; any change to an input makes
# a new one.
work=build/kernel/$kver
cache=build/kernel/cache
rm -rf "$work" && mkdir -p "$work/out" "$cache"
work=$(cd "$work" && pwd)
cache=$(cd "$cache" && pwd)
# Prints a short hash of the named files (absent ones count as absent) and
# of stdin.
inputs_hash() {
    { cat; for f in "$@"; do [ -e "$f" ] && sha256sum <"$f" || echo "no $f"; done; } |
        sha256sum | cut -c1-16
}
# Makes an entry of a kind in a folder of its own, then puts it in place of
# this kernel's older ones of that kind: only what is in use stays, and a
# run cut short leaves nothing that looks finished.
make_entry() {
    local kind=$1 entry=$2 made=$cache/.making-$kver-$1
    rm -rf "$made" && mkdir -p "$made"
    "build_$kind" "$made" || return 1
    rm -rf "${cache:?}/$kver-$kind-"*
    mv "$made" "$entry"
}

build_module() {
    local dir=$1
    cp tests/kernel/module/Kbuild tests/kernel/module/sorv_test_dp.[ch] "$dir/"
    # No BTF for a module built out of tree (6.12's would need pahole).
    make -s -C "$modules/build" M="$dir" CONFIG_DEBUG_INFO_BTF_MODULES= modules \
        >"$dir/build.log" 2>&1 || {
        cat "$dir/build.log" >&2
        return 1
    }
}
headers=$(realpath -m "$modules/build")
key=$( (declare -f build_module; echo "$kver"; gcc --version | head -1) |
    inputs_hash tests/kernel/module/Kbuild tests/kernel/module/sorv_test_dp.c \
        tests/kernel/module/sorv_test_dp.h "$headers/.config" "$headers/Module.symvers" \
        "$headers/Makefile" "$headers/include/config/kernel.release")
module=$cache/$kver-module-$key
if [ -f "$module/sorv_test_dp.ko" ]; then
    echo "=== kernel: the test DRM driver for $kver (kept, $(basename "$module"))"
else
    echo "=== kernel: the test DRM driver for $kver"
    make_entry module "$module" || exit 1
fi

# The modules that reach the shared folders, each after what it needs; the
# rest load from the shared /lib/modules through modprobe in the guest.
declare -A loaded=()
order=()
add_module() {
    local rel=$1 dep
    [ -n "${loaded[$rel]:-}" ] && return
    loaded[$rel]=1
    for dep in $(grep -E "^${rel}:" "$modules/modules.dep" | cut -d: -f2); do
        add_module "$dep"
    done
    order+=("$rel")
}
for m in fs/9p/9p.ko net/9p/9pnet_virtio.ko drivers/virtio/virtio_pci.ko; do
    # Built into the kernel (6.12's virtio_pci): nothing to load.
    grep -qx "kernel/$m" "$modules/modules.builtin" && continue
    rel=$(grep -oE "^kernel/${m}(\.xz|\.zst)?:" "$modules/modules.dep" | tr -d :) || true
    [ -n "$rel" ] || skip "kernel $kver has no module $m"
    add_module "$rel"
done
# Called where errexit does not reach (make_entry's ||): every step says
# its own failure, or a half-made initramfs would be kept as made.
build_initramfs() {
    local root=$1/root rel base
    mkdir -p "$root"/{bin,dev,proc,sys,host,lib/modules} || return 1
    cp /bin/busybox "$root/bin/busybox" || return 1
    : >"$root/modules" || return 1
    for rel in "${order[@]}"; do
        base=$(basename "$rel")
        base=${base%.xz}
        base=${base%.zst}
        case "$rel" in
        *.xz) xz -dc "$modules/$rel" >"$root/lib/modules/$base" ;;
        *.zst) zstd -qdc "$modules/$rel" >"$root/lib/modules/$base" ;;
        *) cp "$modules/$rel" "$root/lib/modules/$base" ;;
        esac || return 1
        echo "$base" >>"$root/modules" || return 1
    done
    cp tests/kernel/guest-init.sh "$root/init" || return 1
    chmod 755 "$root/init" || return 1
    (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$1/initramfs.gz" || return 1
    rm -rf "$root"
}
key=$( (declare -f build_initramfs; echo "$kver"; printf '%s\n' "${order[@]}") |
    inputs_hash /bin/busybox tests/kernel/guest-init.sh "${order[@]/#/$modules/}")
initramfs=$cache/$kver-initramfs-$key
if [ -f "$initramfs/initramfs.gz" ]; then
    echo "=== kernel: initramfs (kept, $(basename "$initramfs"))"
else
    echo "=== kernel: initramfs"
    make_entry initramfs "$initramfs" || exit 1
fi

# What the guest runs once this machine's files are its root.
{
    echo "cd '$repo'"
    # A fetched kernel's modules, where modprobe looks for them.
    [ "$kroot" = "" ] || echo "mount --bind '$kroot/lib/modules' /lib/modules"
    echo "export SORV_GUEST_MODULE='$module/sorv_test_dp.ko' GTEST_COLOR=no"
    # Which rows of the kernel-behaviour table run (a regular expression over
    # their knobs; all when empty).
    echo "export SORV_GUEST_ROWS='${SORV_GUEST_ROWS:-}'"
    if [ "$filter" = --bench ]; then
        echo "build/bench/bench/kernel_update | tee /run/out/bench.md"
    else
        echo "build/linux/tests/kernel_guest_test --gtest_filter='$filter' \\"
        echo "    --gtest_output=xml:/run/out/kernel_guest_test.xml"
    fi
} >"$work/out/run.sh"

echo "=== kernel: booting Debian's $kver in QEMU (TCG)"
start=$(date +%s)
set +e
timeout 2400 qemu-system-x86_64 -accel tcg -smp 2 -m 1536 -nographic -no-reboot \
    -kernel "$vmlinuz" -initrd "$initramfs/initramfs.gz" \
    -append "console=ttyS0 quiet panic=-1 loglevel=4" -nic none \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$work/out",mount_tag=out,security_model=none \
    </dev/null | tee "$work/console.log" | grep --line-buffered -v '^\s*$'
qemu=${PIPESTATUS[0]}
set -e
echo "=== kernel: the guest ran $(($(date +%s) - start)) s"
[ "$qemu" -eq 0 ] || {
    echo "kernel-test: QEMU ended with status $qemu (124: it ran out of time)" >&2
    exit 1
}
if [ ! -f "$work/out/status" ]; then
    echo "kernel-test: the guest wrote no result; see $work/console.log" >&2
    exit 1
fi
status=$(cat "$work/out/status")
[ "$status" = 0 ] || {
    echo "kernel-test: the cases in the guest failed (status $status)" >&2
    exit 1
}
booted=$(cat "$work/out/booted" 2>/dev/null || true)
[ "$booted" = "$kver" ] || {
    echo "kernel-test: the guest ran Linux '${booted:-?}', not $kver" >&2
    exit 1
}
echo "=== kernel: booted $kver: every case passed in the guest"
