#!/usr/bin/env bash
# Builds every preset and runs every test: Linux, Windows under Wine, the
# address, undefined-behaviour and thread sanitizer builds, and the fuzzers
# (images, settings, chip and DDC replies) for a bounded time.
# Then the release files are built and tried as installed (scripts/release-test.sh),
# and the fleet playbook is run against this machine (scripts/ansible-test.sh).
# Last, the Linux backend runs against Debian's own kernel booted in QEMU
# (scripts/kernel-test.sh).
# The bench preset's programs are built (never run), so the benchmarks cannot rot.
# quick (never part of the whole run) is the daily loop: the Linux build and
# the tests labelled quick, in well under 3 minutes on 2 cores once built.
# Each step's time: docs/developing.md, "Tests and the test command's budget".
# Usage: scripts/test.sh [quick|linux|windows|asan|tsan|fuzz|bench|release|ansible|kernel ...]
# SORV_FUZZ_SECONDS sets each fuzzer's time (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(linux windows asan tsan fuzz bench release ansible kernel)
source scripts/build-env.sh

run_fuzzers() {
    local dir=build/fuzz seconds=${SORV_FUZZ_SECONDS:-20}
    local kinds=(driver_image fw_image settings chip_reply ddc_reply command_line history package)
    cmake --build --preset fuzz -j "$jobs" --target "${kinds[@]/%/_fuzz}" make_seeds
    for kind in "${kinds[@]}"; do
        rm -rf "$dir/corpus/$kind" && mkdir -p "$dir/corpus/$kind"
    done
    (cd "$dir/corpus" && ../tests/fuzz/make_seeds "${kinds[@]}")
    # One fuzzer per core at a time; the reports follow.
    local failed=0
    printf '%s\n' "${kinds[@]}" | xargs -P "$jobs" -I{} bash -c \
        'cd "$0" && "tests/fuzz/{}_fuzz" -max_total_time="$1" -rss_limit_mb=2048 \
            -print_final_stats=1 "corpus/{}" >"fuzz-{}.log" 2>&1' "$dir" "$seconds" || failed=1
    for kind in "${kinds[@]}"; do
        echo "--- ${kind}_fuzz for ${seconds}s"
        tail -n 12 "$dir/fuzz-$kind.log"
    done
    return $failed
}

for preset in "${presets[@]}"; do
    echo "=== $preset: build"
    [[ $preset == release || $preset == ansible || $preset == kernel || $preset == quick ]] ||
        cmake --preset "$preset" >/dev/null
    case "$preset" in
    quick)
        cmake --preset linux >/dev/null
        cmake --build --preset linux -j "$jobs"
        echo "=== quick: test (ctest -L quick; scripts/test.sh linux runs them all)"
        ctest --preset quick -j "$jobs"
        ;;
    fuzz)
        echo "=== fuzz: run"
        run_fuzzers
        ;;
    bench)
        # Built only: timed runs are bench/run.sh's, on an idle machine.
        cmake --build --preset bench -j "$jobs"
        ;;
    release)
        # What a user installs: the zip and the .deb, built and tried.
        bash scripts/release-test.sh
        ;;
    ansible)
        # The fleet roll-out playbook, against this machine over the simulator.
        bash scripts/ansible-test.sh
        ;;
    kernel)
        # The guest runs this build's programs from the linux preset.
        cmake --preset linux >/dev/null
        cmake --build --preset linux -j "$jobs" --target kernel_guest_test sorvisp
        # Each guest's last line names the kernel it booted; a step that
        # cannot run fails here unless SORV_KERNEL_SKIP_OK=1 (docs/developing.md).
        klog=build/kernel/test.log
        mkdir -p build/kernel
        echo "=== kernel: test (Debian 12's 6.1)"
        bash scripts/kernel-test.sh | tee "$klog"
        booted=$(tail -1 "$klog")
        # Debian 13's 6.12: the helpers are 6.1's, so the rows of the drivers
        # (each as the booted kernel has it; a row naming 6.1's runs only
        # there), a dead or dropped hot-plug line, a GPU that suspends itself,
        # and an update in iROM mode (App mode's row takes the same kernel
        # path: the guest leaves it out, tests/support/kernel_cases.h); the
        # real PM core under a signal and under runs in processes of their
        # own; nouveau's channel.
        echo "=== kernel: test (Debian 13's 6.12)"
        SORV_GUEST_ROWS='linux_driver|nohpd|linux_hpd|linux_runpm|^mode=(irom|app)$' \
            bash scripts/kernel-test.sh --kernel 6.12 \
            '*KernelBehaviours*:*GpuStaysAwake*:*NoRunLetsTheGpuSuspend*:*NouveausChannel*' |
            tee "$klog"
        echo "=== kernel: ${booted#=== kernel: }; $(tail -1 "$klog" | sed 's/^=== kernel: //')"
        ;;
    tsan)
        # The thread sanitizer looks at what runs on more than one thread:
        # the engine's runs and stops, the dialog's worker and timer, the
        # real clock, the Linux backend's readers and kept-awake GPU,
        # sorvisp's update worker, signal handling, chip session locks and
        # the station's chips: the entries labelled threads in
        # tests/CMakeLists.txt (docs/developing.md, "Sanitizers").
        cmake --build --preset "$preset" -j "$jobs" --target run_test dialog_test cli_test \
            platform_test linux_test gfx_test link_check_test backend_table_test sorvisp
        echo "=== $preset: test"
        ctest --preset "$preset" -j "$jobs" -L threads
        ;;
    windows)
        cmake --build --preset "$preset" -j "$jobs"
        echo "=== $preset: test (under Wine, on a virtual X screen for the dialog)"
        xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/wine-ctest.sh
        ;;
    *)
        cmake --build --preset "$preset" -j "$jobs"
        echo "=== $preset: test"
        ctest --preset "$preset" -j "$jobs"
        ;;
    esac
done
echo "=== all passed: ${presets[*]}"
