// A full update through Debian's own kernel, inside the QEMU guest that
// `scripts/kernel-test.sh --bench` boots: the Linux backend on the real
// /dev/drm_dp_aux node, the test DRM driver handing each AUX message to the
// chip server, the chip with its link model, on the real clock; its wall
// time against the run's bound (the same run over the emulated kernel on the
// virtual clock). QEMU's time is not the wire's, and without KVM every
// instruction is emulated: what is over the bound is the kernel path's cost
// per transaction on this guest, an upper bound for a real machine's.
//
// Usage: kernel_update   (in the guest)
#include <fmt/format.h>

#include <chrono>
#include <string>

#include "bench/bench_run.h"
#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/linux/gfx_lib_linux.h"
#include "platform/virtual_clock.h"
#include "tests/kernel/guest_kernel.h"

namespace sorv::bench {
namespace {

double BoundS(sim::Mode mode) {
    VirtualClock clock;
    BenchRun run(clock, GFX_LINUX, mode);
    if (!run.Prepare()) return -1;
    const int64_t start = clock.ElapsedUs();
    if (!run.Run()) return -1;
    return static_cast<double>(clock.ElapsedUs() - start) / 1e6;
}

int Row(sim::Mode mode) {
    test::GuestKernel guest;
    std::string error;
    if (!guest.Bring(mode == sim::Mode::App ? "mode=app" : "mode=irom", error, false)) {
        fmt::print(stderr, "kernel_update: {}\n", error);
        return 1;
    }
    Clock& clock = RealClock();
    GfxLibLinux gfx(clock, linuxdrm::SystemKernel());
    IspEngine engine;
    engine.clock = &clock;
    engine.gfx = &gfx;
    engine.LoadIspDriverImage(SampleDriverFile().data(),
                              static_cast<uint32_t>(SampleDriverFile().size()));
    FwImageInfo info;
    engine.LoadFwImage(SampleFwFile().data(), static_cast<uint32_t>(SampleFwFile().size()), info);
    uint32_t port = 0;
    std::wstring scan;
    if (gfx.Init() != GFX_OK || gfx.ScanPorts(PROBE_BRANCH_ID, &port, 0, scan) != GFX_OK) {
        fmt::print(stderr, "kernel_update: no chip on the test driver's connector\n");
        return 1;
    }
    sim::ChipModel& chip = *guest.Wire().ChipOn(0);
    const uint64_t before = chip.TransactionCount();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = engine.RunIsp();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t transactions = chip.TransactionCount() - before;
    const double bound = BoundS(mode);
    fmt::print("| linux in Debian's kernel (QEMU, TCG) | {} | {} | {:.3f} | {:.3f} | {:.4f} | "
               "{:.1f} |\n",
               mode == sim::Mode::App ? "App" : "iROM", transactions, bound, wall, wall / bound,
               (wall - bound) * 1e6 / static_cast<double>(transactions));
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace sorv::bench

int main() {
    if (sorv::test::GuestModule().empty()) {
        fmt::print("kernel_update: runs inside the guest of scripts/kernel-test.sh --bench\n");
        return 1;
    }
    fmt::print(
        "| path | mode | transactions | bound s | measured s | ratio | µs per transaction over the "
        "bound |\n|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (const sorv::sim::Mode mode : {sorv::sim::Mode::Irom, sorv::sim::Mode::App})
        failures += sorv::bench::Row(mode);
    return failures == 0 ? 0 : 1;
}
