/*
 * Times an update of the sample images on the real clock and sets it against a bound from the
 * simulator. PrintLinuxRow loads an engine, finds the chip and times RunIsp; BoundS then does the
 * same run as a BenchRun on a virtual clock. Both use the same sample images, built on first use
 * and kept for the program's life.
 */
#include "bench/bench_run.h"

#include <fmt/format.h>

#include <chrono>

#include "gfx/adapter_selection.h"
#include "images/sample_images.h"
#include "platform/virtual_clock.h"
#include "platform/worker_priority.h"

namespace sorv::bench {
namespace {

simknobs::SimSetup SetupFor(sim::Mode mode, bool linkTime) {
    simknobs::SimSetup s;
    s.config.mode = mode;
    s.config.linkTime = linkTime;
    return s;
}

// Seconds of virtual time for the run alone, with Prepare left out as the scan is left out of the
// measured time; -1 on failure.
double BoundS(sim::Mode mode) {
    VirtualClock clock;
    BenchRun run(clock, GFX_LINUX, mode);
    if (!run.Prepare()) return -1;
    const int64_t start = clock.ElapsedUs();
    if (!run.Run()) return -1;
    return static_cast<double>(clock.ElapsedUs() - start) / 1e6;
}

}  // namespace

const std::vector<uint8_t>& SampleDriverFile() {
    static const auto d = MakeSampleDriver({.segments = {6000}});
    return d;
}

const std::vector<uint8_t>& SampleFwFile() {
    static const auto f = MakeSampleFw({.version = 0x02010700, .segments = {600000}});
    return f;
}

BenchRun::BenchRun(Clock& clock, GfxVendor vendor, sim::Mode mode, bool linkTime)
    : run_(clock, vendor, SetupFor(mode, linkTime)) {}

bool BenchRun::Prepare() {
    // The images are loaded only if the selection succeeded.
    return run_.Select() && run_.LoadImages(SampleDriverFile(), SampleFwFile());
}

void PrintLinuxHeader() {
    fmt::print(
        "| path | mode | transactions | bound s | measured s | ratio | µs per transaction over the "
        "bound |\n|---|---|---|---|---|---|---|\n");
}

bool PrintLinuxRow(const std::string& path, GfxLib& gfx, sim::ChipModel& chip, sim::Mode mode) {
    Clock& clock = RealClock();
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
        fmt::print(stderr, "{}: no chip found\n", path);
        return false;
    }
    RaiseThisThreadPriority();
    // Read after the scan, so that the scan's own transactions are not counted.
    const uint64_t before = chip.TransactionCount();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = engine.RunIsp();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t transactions = chip.TransactionCount() - before;
    const double bound = BoundS(mode);
    // With a bound of 2.0 s, 2.1 s measured and 1,000 transactions, the ratio is 1.05 and the last
    // column 100 µs. A failed run still gets its row.
    fmt::print("| {} | {} | {} | {:.3f} | {:.3f} | {:.4f} | {:.1f} |\n", path,
               mode == sim::Mode::App ? "App" : "iROM", transactions, bound, wall, wall / bound,
               (wall - bound) * 1e6 / static_cast<double>(transactions));
    if (!ok) fmt::print(stderr, "{}: the run failed\n", path);
    return ok;
}

}  // namespace sorv::bench
