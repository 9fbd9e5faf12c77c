#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/backend_set.h"
#include "engine/isp_engine.h"
#include "simknobs/sim_options.h"

namespace sorv {

// Every backend path a run can take to a simulated chip, by the name
// --vendor gives it: kBackends' rows that are built here and can emulate.
struct BackendPath {
    const char* name = nullptr;
    GfxVendor vendor = GFX_AUTO;
};
// The simulator first, then the vendors' paths in kBackends' order. (Not
// constexpr: a maker's address is no constant to GCC's sanitizers.)
inline const std::vector<BackendPath> kBackendPaths = [] {
    std::vector<BackendPath> paths{{RowOf(GFX_SIMULATOR).name, GFX_SIMULATOR}};
    for (const BackendRow& row : kBackends) {
        if (row.make != nullptr && row.selector != GFX_SIMULATOR)
            paths.push_back({row.name, row.selector});
    }
    return paths;
}();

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
    std::unique_ptr<BackendSet> backends_;
    sim::ChipModel* chip_;
    GfxLib* active_ = nullptr;
};

}  // namespace sorv
