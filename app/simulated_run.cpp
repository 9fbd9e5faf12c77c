/*
 * Sets up an engine run against a simulated chip: the constructor builds the backends, Select
 * connects the engine to the one that answers, and LoadImages fills in both images.
 */
#include "app/simulated_run.h"

namespace sorv {

// The backends get the address of the member copy, not of the caller's setup, so setup_ must stay
// declared before backends_.
SimulatedRun::SimulatedRun(Clock& clock, GfxVendor vendor, const simknobs::SimSetup& setup)
    : setup_(setup),
      vendor_(vendor),
      backends_(MakeBackendSet(clock, vendor, &setup_)),
      chip_(backends_->SimulatedChip()) {
    engine.clock = &clock;
    engine.printTimeStamp = false;
}

bool SimulatedRun::Select() {
    uint32_t port = 0;
    std::wstring report;
    if (chip_ == nullptr || InitGraphicsAdapter(backends_->Candidates(), vendor_, &port, report,
                                                active_) != ADAPTER_CONNECTED) {
        return false;
    }
    engine.gfx = active_;
    return true;
}

bool SimulatedRun::LoadImages(const std::vector<uint8_t>& driver, const std::vector<uint8_t>& fw) {
    FwImageInfo info;
    return engine.LoadIspDriverImage(driver.data(), static_cast<uint32_t>(driver.size())) &&
           engine.LoadFwImage(fw.data(), static_cast<uint32_t>(fw.size()), info);
}

}  // namespace sorv
