#pragma once

#include <cstdint>
#include <vector>

#include "app/backend_set.h"
#include "engine/isp_engine.h"
#include "simknobs/sim_options.h"

namespace sorv::bench {

// Every backend path a run can take to a simulated chip.
struct BackendPath {
    const char* name;
    GfxVendor vendor;
};
inline constexpr BackendPath kBackendPaths[] = {
    {"simulator", GFX_SIMULATOR}, {"nvidia", GFX_NVIDIA}, {"amd", GFX_AMD}, {"intel", GFX_INTEL},
#ifndef _WIN32
    {"linux", GFX_LINUX},
#endif
};

// The demo's sample images: a 6,000-byte driver and a 600,000-byte F/W.
const std::vector<uint8_t>& SampleDriverFile();
const std::vector<uint8_t>& SampleFwFile();

// One programming run of the sample images over a backend path to a
// simulated chip in the given mode, as sorvisp update makes it.
class BenchRun {
  public:
    BenchRun(Clock& clock, GfxVendor vendor, sim::Mode mode, bool linkTime = true);
    // Selects the backend and loads both images; false when either fails.
    bool Prepare();
    bool Run() { return engine.RunIsp(); }
    sim::ChipModel& Chip() { return *chip_; }

    IspEngine engine;

  private:
    simknobs::SimSetup setup_;
    GfxVendor vendor_;
    BackendSet backends_;
    sim::ChipModel* chip_;
};

}  // namespace sorv::bench
