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
    return run_.Select() && run_.LoadImages(SampleDriverFile(), SampleFwFile());
}

}  // namespace sorv::bench
