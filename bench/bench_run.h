#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/simulated_run.h"

namespace sorv::bench {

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
    bool Run() { return run_.engine.RunIsp(); }
    sim::ChipModel& Chip() { return run_.Chip(); }

  private:
    SimulatedRun run_;
};

// A full update of the sample images through a Linux backend whose
// kernel (FUSE, or Debian's in QEMU) serves `chip`, on the real clock,
// printed as a row against the run's bound: the same run over the emulated
// kernel on the virtual clock. False when the scan finds no chip or the run
// fails, with the reason on stderr.
bool PrintLinuxRow(const std::string& path, GfxLib& gfx, sim::ChipModel& chip, sim::Mode mode);
// The header of the rows above.
void PrintLinuxHeader();

}  // namespace sorv::bench
