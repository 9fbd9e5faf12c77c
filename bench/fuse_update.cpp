// A full update through the Linux backend's real system calls, against a
// chip served by FUSE, on the real clock with the link model: its wall time
// against the run's bound (the same run over the emulated kernel on the
// virtual clock). The FUSE round trip is not an AUX channel: what is over the
// bound is the system calls' cost per transaction.
//
// Usage: fuse_update   (as root, with /dev/fuse)
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "bench/bench_run.h"
#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/linux/gfx_lib_linux.h"
#include "gfx/linux/kernel_model.h"
#include "platform/virtual_clock.h"
#include "platform/worker_priority.h"
#include "tests/fuse/kernel_fs.h"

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

int Row(sim::Mode mode, const std::string& root) {
    Clock& clock = RealClock();
    linuxdrm::EmulatedKernel kernel(clock, linuxdrm::EmulatedKernel::OneChip(), {},
                                    sim::ChipConfig{.mode = mode});
    test::KernelFs fs(kernel, root);
    if (!fs.Mounted()) {
        fmt::print(stderr, "fuse_update: {}\n", fs.Problem());
        return 1;
    }
    setenv(linuxdrm::kRootVariable, root.c_str(), 1);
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
        fmt::print(stderr, "fuse_update: no chip over the mount\n");
        return 1;
    }
    RaiseThisThreadPriority();
    const uint64_t before = kernel.ChipOn(0)->TransactionCount();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = engine.RunIsp();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t transactions = kernel.ChipOn(0)->TransactionCount() - before;
    const double bound = BoundS(mode);
    fmt::print("| linux via FUSE | {} | {} | {:.3f} | {:.3f} | {:.4f} | {:.1f} |\n",
               mode == sim::Mode::App ? "App" : "iROM", transactions, bound, wall, wall / bound,
               (wall - bound) * 1e6 / static_cast<double>(transactions));
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace sorv::bench

int main() {
    if (const std::string why = sorv::test::FuseUnavailable(); !why.empty()) {
        fmt::print("fuse_update: skipped: {}\n", why);
        return 0;
    }
    // mkdtemp fills in the six trailing X.
    std::string folder = "/tmp/sorv-fuse-bench-" + std::string(6, 'X');
    if (mkdtemp(folder.data()) == nullptr) return 1;
    fmt::print(
        "| path | mode | transactions | bound s | measured s | ratio | µs per transaction over the "
        "bound |\n|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (const sorv::sim::Mode mode : {sorv::sim::Mode::Irom, sorv::sim::Mode::App})
        failures += sorv::bench::Row(mode, folder);
    rmdir(folder.c_str());
    return failures == 0 ? 0 : 1;
}
