#include "bench/bench_run.h"

#include <string>

#include "images/sample_images.h"

namespace sorv::bench {
namespace {

simknobs::SimSetup SetupFor(sim::Mode mode, bool linkTime) {
    simknobs::SimSetup s;
    s.config.mode = mode;
    s.config.linkTime = linkTime;
    return s;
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
    : setup_(SetupFor(mode, linkTime)),
      vendor_(vendor),
      backends_(clock, vendor, &setup_),
      chip_(backends_.SimulatedChip()) {
    engine.clock = &clock;
    engine.printTimeStamp = false;
}

bool BenchRun::Prepare() {
    uint32_t port = 0;
    std::wstring report;
    GfxLib* active = nullptr;
    if (InitGraphicsAdapter(backends_.Candidates(), vendor_, &port, report, active) !=
        ADAPTER_CONNECTED) {
        return false;
    }
    engine.gfx = active;
    FwImageInfo info;
    return chip_ != nullptr &&
           engine.LoadIspDriverImage(SampleDriverFile().data(),
                                     static_cast<uint32_t>(SampleDriverFile().size())) &&
           engine.LoadFwImage(SampleFwFile().data(), static_cast<uint32_t>(SampleFwFile().size()),
                              info);
}

}  // namespace sorv::bench
