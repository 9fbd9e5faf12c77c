#pragma once

#include <memory>
#include <set>
#include <vector>

#include "gfx/adapter_selection.h"
#include "gfx/amd/emulated/adl_model.h"
#include "gfx/amd/gfx_lib_amd.h"
#include "gfx/intel/emulated/cui_model.h"
#include "gfx/intel/gfx_lib_intel.h"
#include "gfx/intel_igcl/emulated/igcl_model.h"
#include "gfx/intel_igcl/gfx_lib_igcl.h"
#include "gfx/nvidia/emulated/nvapi_model.h"
#include "gfx/nvidia/gfx_lib_nvidia.h"
#include "gfx/sim/gfx_lib_sim.h"
#ifndef _WIN32
#include "gfx/linux/emulated/kernel_model.h"
#include "gfx/linux/gfx_lib_linux.h"
#endif
#include "sim/chip_model.h"
#include "simknobs/sim_options.h"

namespace sorv {

// The backends a program selects from: the three vendors' over their real
// driver layers, or, when a simulated chip is described, the simulator (for
// GFX_SIMULATOR) or the named vendor's backend over its emulated driver with
// the chip behind it. Emulations are only ever used when named.
class BackendSet {
  public:
    BackendSet(Clock& clock, GfxVendor selector, const simknobs::SimSetup* simulated);

    std::vector<GfxCandidate>& Candidates() { return candidates_; }
    // The ports of pK. knobs that no chip of the emulation took.
    std::vector<uint32_t> UnusedPortKnobs(const simknobs::SimSetup& simulated) const;
    // The simulated chip behind the named backend: the one a run programs.
    sim::ChipModel* SimulatedChip() const;
    // Another instance of a backend over the same driver layer and chips,
    // for a run of its own on one port (a station runs several at once).
    std::shared_ptr<GfxLib> NewInstance(GfxVendor selector, Clock& clock);
#ifndef _WIN32
    GfxLibLinux& Linux() {
        return *linuxGfx_;
    }
    linuxdrm::KernelIo& Kernel() {
        return kernelEmulation_ ? static_cast<linuxdrm::KernelIo&>(*kernelEmulation_)
                                : linuxdrm::SystemKernel();
    }
#endif

  private:
    std::vector<std::unique_ptr<sim::ChipModel>> simChips_;
    std::unique_ptr<GfxLibSim> simGfx_;
    std::unique_ptr<nvapi::EmulatedLibrary> nvEmulation_;
    std::unique_ptr<GfxLibNvidia> nvidiaGfx_;
    std::unique_ptr<adl::EmulatedLibrary> amdEmulation_;
    std::unique_ptr<GfxLibAmd> amdGfx_;
    std::unique_ptr<cui::EmulatedPlatform> intelEmulation_;
    std::unique_ptr<GfxLibIntel> intelGfx_;
    std::unique_ptr<igcl::EmulatedLibrary> igclEmulation_;
    std::unique_ptr<GfxLibIgcl> igclGfx_;
    bool intelComAbsent_ = false;  // emulated: the Intel run falls back to IGCL
#ifndef _WIN32
    std::unique_ptr<linuxdrm::EmulatedKernel> kernelEmulation_;
    std::unique_ptr<GfxLibLinux> linuxGfx_;
#endif
    std::vector<GfxCandidate> candidates_;
    std::set<uint32_t> knobsUsed_;
};

}  // namespace sorv
