#pragma once
// The backends a program selects from, as the front ends see them: no
// emulation's type reaches them, so a change to the chip model or an
// emulated driver rebuilds only the library that makes the set.
#include <cstdint>
#include <memory>
#include <vector>

#include "app/backend_table.h"
#include "gfx/adapter_selection.h"

namespace sorv {

#ifndef _WIN32
class GfxLibLinux;
namespace linuxdrm {
class KernelIo;
}
#endif

// The backends of kBackends over their real driver layers, or, when a
// simulated chip is described, the simulator (for GFX_SIMULATOR) or the
// named vendor's backend over its emulated driver with the chip behind it.
// Emulations are only ever used when named.
class BackendSet {
  public:
    virtual ~BackendSet() = default;

    virtual std::vector<GfxCandidate>& Candidates() = 0;
    // The ports of pK. knobs that no chip of the emulation took.
    virtual std::vector<uint32_t> UnusedPortKnobs() const = 0;
    // The simulated chip behind the named backend: the one a run programs.
    virtual sim::ChipModel* SimulatedChip() const = 0;
    // Another instance of a backend over the same driver layer and chips,
    // for a run of its own on one port (a station runs several at once).
    virtual std::shared_ptr<GfxLib> NewInstance(GfxVendor selector, Clock& clock) = 0;
#ifndef _WIN32
    virtual GfxLibLinux& Linux() = 0;
    // The kernel the Linux backend talks to: the running one, or its emulation.
    virtual linuxdrm::KernelIo& Kernel() = 0;
#endif
};

// The set for a selection; simulated (may be null) describes the chip and
// the emulated drivers, and outlives the set.
std::unique_ptr<BackendSet> MakeBackendSet(Clock& clock, GfxVendor selector,
                                           const simknobs::SimSetup* simulated);

}  // namespace sorv
