#pragma once

#include <cstdint>
#include <vector>

#include "app/backend_set.h"
#include "engine/isp_engine.h"
#include "simknobs/sim_options.h"

namespace sorv {

// Every backend path a run can take to a simulated chip, by the name
// --vendor gives it.
struct BackendPath {
    const char* name;
    GfxVendor vendor;
};
inline constexpr BackendPath kBackendPaths[] = {
    {"sim", GFX_SIMULATOR}, {"nvidia", GFX_NVIDIA},         {"amd", GFX_AMD},
    {"intel", GFX_INTEL},   {"intel-igcl", GFX_INTEL_IGCL},
#ifndef _WIN32
    {"linux", GFX_LINUX},
#endif
};

// A run over one backend path to the simulated chip a setup describes, as a
// program makes it: the backends, the adapter selection, and an engine wired
// to the backend selected. For benchmarks, campaigns and soaks.
class SimulatedRun {
  public:
    SimulatedRun(Clock& clock, GfxVendor vendor, const simknobs::SimSetup& setup);
    // Scans for the chip; false when none answers.
    bool Select();
    // Loads both image files into the engine; false when either is refused.
    bool LoadImages(const std::vector<uint8_t>& driver, const std::vector<uint8_t>& fw);
    sim::ChipModel& Chip() { return *chip_; }
    GfxLib* Active() const { return active_; }

    IspEngine engine;

  private:
    simknobs::SimSetup setup_;
    GfxVendor vendor_;
    BackendSet backends_;
    sim::ChipModel* chip_;
    GfxLib* active_ = nullptr;
};

}  // namespace sorv
