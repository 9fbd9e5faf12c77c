#include "bench/bench_run.h"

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
    : run_(clock, vendor, SetupFor(mode, linkTime)) {}

bool BenchRun::Prepare() {
    FwImageInfo info;
    IspEngine& engine = run_.engine;
    return run_.Select() &&
           engine.LoadIspDriverImage(SampleDriverFile().data(),
                                     static_cast<uint32_t>(SampleDriverFile().size())) &&
           engine.LoadFwImage(SampleFwFile().data(), static_cast<uint32_t>(SampleFwFile().size()),
                              info);
}

}  // namespace sorv::bench
