/*
 * Builds a backend for each vendor and lists it as a candidate for the adapter selection; the
 * simulator joins the list only when it is named. The constructor makes the choices: a backend
 * gets the system's driver layer unless the selector names it and a simulated setup is given, in
 * which case an emulated layer takes its place. As chips are set up, the ports they take are
 * noted, so UnusedPortKnobs can report knobs that reached nothing. NewInstance and SimulatedChip
 * then work from the chips and emulations the constructor left in the set, which keeps owning
 * them.
 */
#include "app/backend_set.h"

#include <set>
#include <tuple>

namespace sorv {
namespace {

// A vendor emulation's K-th chip takes the knobs given for port K.
template <class Spec>
void GiveChipsTheirKnobs(std::vector<Spec>& specs, const simknobs::SimSetup& simulated,
                         std::set<uint32_t>& used) {
    // Only entries with a chip advance the count, because the increment sits behind the chip test.
    // With entries chip, no chip, chip, the first is port 1 and the third is port 2. A port
    // without knobs still uses up its number, and its spec keeps the configuration it came with.
    uint32_t port = 0;
    for (Spec& spec : specs) {
        if (!spec.chip || !simulated.portKnobs.contains(++port)) continue;
        std::tie(spec.chipConfig, spec.chipFaults) = simulated.ChipOnPort(port);
        used.insert(port);
    }
}

}  // namespace

// Compares the knobs given with the ports noted by the constructor, so it must be passed the same
// setup. Knobs for ports 1 and 3 with only two chips give back 3.
std::vector<uint32_t> BackendSet::UnusedPortKnobs(const simknobs::SimSetup& simulated) const {
    std::vector<uint32_t> unused;
    for (const auto& [port, knobs] : simulated.portKnobs) {
        if (!knobsUsed_.contains(port)) unused.push_back(port);
    }
    return unused;
}

// A null setup makes emulate false for every vendor, so only system layers are used. Each
// emulation is made before the backend that takes a reference to it.
BackendSet::BackendSet(Clock& clock, GfxVendor selector, const simknobs::SimSetup* simulated) {
    const auto emulate = [&](GfxVendor v) { return simulated != nullptr && selector == v; };
    if (emulate(GFX_SIMULATOR)) {
        // Ports count from 1, and each gets a chip whether or not knobs were given for it. Noting
        // a port without knobs does no harm, since UnusedPortKnobs walks only the ports that have
        // some.
        for (uint32_t port = 1; port <= simulated->simPorts; ++port) {
            const auto [config, faults] = simulated->ChipOnPort(port);
            knobsUsed_.insert(port);
            simChips_.push_back(std::make_unique<sim::ChipModel>(clock, config, faults));
        }
        simGfx_ = std::make_unique<GfxLibSim>(clock);
        // The chips are held through unique_ptr, so the addresses handed out here stay the same
        // even if the vector moves its elements.
        for (const auto& chip : simChips_)
            simGfx_->AttachChip(chip.get());
        candidates_.push_back({GFX_SIMULATOR, "sim", simGfx_.get()});
    }
    nvapi::Library* nvLibrary = &nvapi::SystemLibrary();
    if (emulate(GFX_NVIDIA)) {
        nvapi::Topology topology = simulated->nvTopology;
        // Without a display there would be no chip to program and nothing for port 1's knobs to
        // land on, so one is added before the knobs are dealt out.
        if (topology.displays.empty()) topology.displays.emplace_back().chip = true;
        GiveChipsTheirKnobs(topology.displays, *simulated, knobsUsed_);
        nvEmulation_ = std::make_unique<nvapi::EmulatedLibrary>(
            clock, topology, simulated->nvFaults, simulated->config, simulated->faults);
        nvLibrary = nvEmulation_.get();
    }
    nvidiaGfx_ = std::make_unique<GfxLibNvidia>(clock, *nvLibrary);
    candidates_.push_back({GFX_NVIDIA, "nvidia", nvidiaGfx_.get()});
    adl::Library* amdLibrary = &adl::SystemLibrary();
    if (emulate(GFX_AMD)) {
        adl::Topology topology = simulated->AmdTopology();
        GiveChipsTheirKnobs(topology.displays, *simulated, knobsUsed_);
        amdEmulation_ = std::make_unique<adl::EmulatedLibrary>(
            clock, topology, simulated->amdFaults, simulated->config, simulated->faults);
        amdLibrary = amdEmulation_.get();
    }
    amdGfx_ = std::make_unique<GfxLibAmd>(clock, *amdLibrary);
    candidates_.push_back({GFX_AMD, "amd", amdGfx_.get()});
    cui::Platform* intelPlatform = &cui::SystemPlatform();
    if (emulate(GFX_INTEL)) {
        cui::Topology topology = simulated->IntelTopology();
        GiveChipsTheirKnobs(topology.devices, *simulated, knobsUsed_);
        intelEmulation_ = std::make_unique<cui::EmulatedPlatform>(
            clock, topology, simulated->intelFaults, simulated->config, simulated->faults);
        intelPlatform = intelEmulation_.get();
    }
    intelGfx_ = std::make_unique<GfxLibIntel>(clock, *intelPlatform);
    candidates_.push_back({GFX_INTEL, "intel", intelGfx_.get()});
    // Intel's second path: named alone, or what the Intel run falls back to.
    igcl::Library* igclLibrary = &igcl::SystemLibrary();
    // A run that names GFX_INTEL gets this emulation besides the one above, and both take the same
    // port knobs. The set of used ports simply holds such a port once.
    if (emulate(GFX_INTEL_IGCL) || emulate(GFX_INTEL)) {
        igcl::Topology topology = simulated->IgclTopology();
        GiveChipsTheirKnobs(topology.outputs, *simulated, knobsUsed_);
        igclEmulation_ = std::make_unique<igcl::EmulatedLibrary>(
            clock, topology, simulated->igclFaults, simulated->config, simulated->faults);
        igclLibrary = igclEmulation_.get();
        // Tells SimulatedChip to pass over the first Intel emulation, because with this fault the
        // run ends up on the chip behind the second one.
        intelComAbsent_ = selector == GFX_INTEL && simulated->intelFaults.unregistered;
    }
    igclGfx_ = std::make_unique<GfxLibIgcl>(clock, *igclLibrary);
    candidates_.push_back({GFX_INTEL_IGCL, "intel-igcl", igclGfx_.get()});
#ifndef _WIN32
    linuxdrm::KernelIo* kernel = &linuxdrm::SystemKernel();
    if (emulate(GFX_LINUX)) {
        std::vector<linuxdrm::ConnectorSpec> connectors = simulated->linuxConnectors.empty()
                                                              ? linuxdrm::EmulatedKernel::OneChip()
                                                              : simulated->linuxConnectors;
        for (linuxdrm::ConnectorSpec& c : connectors) {
            // Here knobs follow the connector's AUX number and not its place in the list. The port
            // worked out for a negative number is never used, as the test below drops that
            // connector.
            const uint32_t port = GfxLibLinux::PortOfAux(c.aux);
            if (c.aux < 0 || !simulated->portKnobs.contains(port)) continue;
            std::tie(c.chipConfig, c.chipFaults) = simulated->ChipOnPort(port);
            knobsUsed_.insert(port);
        }
        kernelEmulation_ = std::make_unique<linuxdrm::EmulatedKernel>(
            clock, connectors, simulated->linuxFaults, simulated->config, simulated->faults);
        kernel = kernelEmulation_.get();
    }
    linuxGfx_ = std::make_unique<GfxLibLinux>(clock, *kernel);
    candidates_.push_back({GFX_LINUX, "linux", linuxGfx_.get()});
#endif
}

// Uses the emulation if the constructor made one and the system layer otherwise, so the instance
// reaches the same chips as the listed candidate. A selector without a case, such as GFX_AUTO,
// gives null, which the caller has to check for.
std::shared_ptr<GfxLib> BackendSet::NewInstance(GfxVendor selector, Clock& clock) {
    switch (selector) {
        case GFX_SIMULATOR: {
            auto gfx = std::make_shared<GfxLibSim>(clock);
            for (const auto& chip : simChips_)
                gfx->AttachChip(chip.get());
            return gfx;
        }
        case GFX_NVIDIA:
            return std::make_shared<GfxLibNvidia>(
                clock, nvEmulation_ ? *nvEmulation_ : nvapi::SystemLibrary());
        case GFX_AMD:
            return std::make_shared<GfxLibAmd>(
                clock, amdEmulation_ ? *amdEmulation_ : adl::SystemLibrary());
        case GFX_INTEL:
            return std::make_shared<GfxLibIntel>(
                clock, intelEmulation_ ? *intelEmulation_ : cui::SystemPlatform());
        case GFX_INTEL_IGCL:
            return std::make_shared<GfxLibIgcl>(
                clock, igclEmulation_ ? *igclEmulation_ : igcl::SystemLibrary());
#ifndef _WIN32
        case GFX_LINUX:
            return std::make_shared<GfxLibLinux>(
                clock, kernelEmulation_ ? *kernelEmulation_ : linuxdrm::SystemKernel());
#endif
        default:
            return nullptr;
    }
}

// The order matters for a GFX_INTEL run, which has two emulations: the first one's chip is the
// answer unless intelComAbsent_ is set. With no simulated chip at all the result is null.
sim::ChipModel* BackendSet::SimulatedChip() const {
    if (!simChips_.empty()) return simChips_.front().get();
    if (nvEmulation_) return nvEmulation_->FirstChip();
    if (amdEmulation_) return amdEmulation_->FirstChip();
    if (intelEmulation_ && !intelComAbsent_) return intelEmulation_->FirstChip();
    if (igclEmulation_) return igclEmulation_->FirstChip();
#ifndef _WIN32
    if (kernelEmulation_) return kernelEmulation_->FirstChip();
#endif
    return nullptr;
}

}  // namespace sorv
