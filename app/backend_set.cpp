#include "app/backend_set.h"

namespace sorv {

BackendSet::BackendSet(Clock& clock, GfxVendor selector, const simknobs::SimSetup* simulated) {
    const auto emulate = [&](GfxVendor v) { return simulated != nullptr && selector == v; };
    if (emulate(GFX_SIMULATOR)) {
        chip_ = std::make_unique<sim::ChipModel>(clock, simulated->config, simulated->faults);
        simGfx_ = std::make_unique<GfxLibSim>(clock);
        simGfx_->AttachChip(chip_.get());
        candidates_.push_back({GFX_SIMULATOR, "sim", simGfx_.get()});
    }
    nvapi::Library* nvLibrary = &nvapi::SystemLibrary();
    if (emulate(GFX_NVIDIA)) {
        nvEmulation_ = std::make_unique<nvapi::EmulatedLibrary>(
            clock, simulated->nvTopology, simulated->nvFaults, simulated->config,
            simulated->faults);
        nvLibrary = nvEmulation_.get();
    }
    nvidiaGfx_ = std::make_unique<GfxLibNvidia>(clock, *nvLibrary);
    candidates_.push_back({GFX_NVIDIA, "nvidia", nvidiaGfx_.get()});
    adl::Library* amdLibrary = &adl::SystemLibrary();
    if (emulate(GFX_AMD)) {
        amdEmulation_ = std::make_unique<adl::EmulatedLibrary>(
            clock, simulated->AmdTopology(), simulated->amdFaults, simulated->config,
            simulated->faults);
        amdLibrary = amdEmulation_.get();
    }
    amdGfx_ = std::make_unique<GfxLibAmd>(clock, *amdLibrary);
    candidates_.push_back({GFX_AMD, "amd", amdGfx_.get()});
    cui::Platform* intelPlatform = &cui::SystemPlatform();
    if (emulate(GFX_INTEL)) {
        intelEmulation_ = std::make_unique<cui::EmulatedPlatform>(
            clock, simulated->IntelTopology(), simulated->intelFaults, simulated->config,
            simulated->faults);
        intelPlatform = intelEmulation_.get();
    }
    intelGfx_ = std::make_unique<GfxLibIntel>(clock, *intelPlatform);
    candidates_.push_back({GFX_INTEL, "intel", intelGfx_.get()});
#ifndef _WIN32
    linuxdrm::KernelIo* kernel = &linuxdrm::SystemKernel();
    if (emulate(GFX_LINUX)) {
        kernelEmulation_ = std::make_unique<linuxdrm::EmulatedKernel>(
            clock,
            simulated->linuxConnectors.empty() ? linuxdrm::EmulatedKernel::OneChip()
                                               : simulated->linuxConnectors,
            simulated->linuxFaults, simulated->config, simulated->faults);
        kernel = kernelEmulation_.get();
    }
    linuxGfx_ = std::make_unique<GfxLibLinux>(clock, *kernel);
    candidates_.push_back({GFX_LINUX, "linux", linuxGfx_.get()});
#endif
}

sim::ChipModel* BackendSet::SimulatedChip() const {
    if (chip_) return chip_.get();
    if (nvEmulation_) return nvEmulation_->FirstChip();
    if (amdEmulation_) return amdEmulation_->FirstChip();
    if (intelEmulation_) return intelEmulation_->FirstChip();
#ifndef _WIN32
    if (kernelEmulation_) return kernelEmulation_->FirstChip();
#endif
    return nullptr;
}

}  // namespace sorv
