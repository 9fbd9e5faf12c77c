// The set's makers: the one place that knows the emulations' types.
#include "app/backend_set.h"

#include <tuple>

#include "app/port_locks.h"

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
namespace {

// A vendor backend over its driver layer: the system's, or an emulation it
// owns (destroyed after the backend that uses it). Every instance takes the
// process's turn at its library (the emulation's too: it stands for the
// vendor's library and keeps its own lock).
template <class Backend, class Layer, class Emulation, GfxVendor kSelector>
class DriverSlot final : public BackendSlot {
  public:
    // Over the system's layer emulation_ stays null, which is how SimulatedChip tells a real
    // backend from an emulated one. The slot keeps only a reference, so the layer must outlive it.
    DriverSlot(Clock& clock, Layer& system) : layer_(system), gfx_(clock, layer_) {
        gfx_.TakeTurnsOn(DriverLibraryTurn(kSelector));
    }
    // Reads the member emulation_, not the parameter: the parameter is already empty after the
    // move. This works because members are initialised in the order they are declared, so
    // emulation_ is set before layer_ binds to it and gfx_ takes layer_.
    DriverSlot(Clock& clock, std::unique_ptr<Emulation> emulation, bool chipShown)
        : emulation_(std::move(emulation)),
          layer_(*emulation_),
          gfx_(clock, layer_),
          chipShown_(chipShown) {
        gfx_.TakeTurnsOn(DriverLibraryTurn(kSelector));
    }

    GfxLib& Gfx() override { return gfx_; }
    // The new backend runs on the caller's clock but shares layer_, and with it any emulation this
    // slot owns. The shared_ptr does not keep the slot alive, so the instance has to be gone
    // before the slot is.
    std::shared_ptr<GfxLib> NewInstance(Clock& clock) override {
        auto gfx = std::make_shared<Backend>(clock, layer_);
        gfx->TakeTurnsOn(DriverLibraryTurn(kSelector));
        return gfx;
    }
    sim::ChipModel* SimulatedChip() const override {
        // Null over a real layer, and also for an emulation made with chipShown false, so that a
        // search through the slots moves on to the next one.
        return emulation_ && chipShown_ ? emulation_->FirstChip() : nullptr;
    }
    Backend& Own() { return gfx_; }
    Layer& DriverLayer() { return layer_; }

  private:
    // Must stay declared before layer_ and gfx_: construction runs downwards from here, and
    // destruction runs upwards, so gfx_ is gone before the emulation it talks to.
    std::unique_ptr<Emulation> emulation_;
    Layer& layer_;
    Backend gfx_;
    bool chipShown_ = true;
};

// A vendor emulation's K-th chip takes the knobs given for port K.
template <class Spec>
void GiveChipsTheirKnobs(std::vector<Spec>& specs, const BackendMaking& m) {
    uint32_t port = 0;
    for (Spec& spec : specs) {
        // Ports count from 1 and only specs with a chip take a number, because the increment is
        // not reached when spec.chip is false. With specs chip, none, chip and knobs for port 2,
        // the first spec becomes port 1 and is skipped, the second takes no number, and the third
        // becomes port 2 and gets the knobs.
        if (!spec.chip || !m.simulated->portKnobs.contains(++port)) continue;
        std::tie(spec.chipConfig, spec.chipFaults) = m.simulated->ChipOnPort(port);
        // knobsUsed is a reference member, so the set it names can be filled through a const
        // BackendMaking. UnusedPortKnobs later reports the ports that were never inserted.
        m.knobsUsed.insert(port);
    }
}

// The emulation of a driver layer over a topology, with the setup's chip.
template <class Slot, class Emulation, class Topology, class Faults>
std::unique_ptr<BackendSlot> Emulate(const BackendMaking& m, Topology topology,
                                     const Faults& faults, bool chipShown = true) {
    // Needs a simulated setup: the makers that call this return a slot over the system's layer
    // first when there is none. Knobs for single ports are already inside topology by now, while
    // s.config and s.faults are the setup's common values.
    const simknobs::SimSetup& s = *m.simulated;
    return std::make_unique<Slot>(
        m.clock, std::make_unique<Emulation>(m.clock, topology, faults, s.config, s.faults),
        chipShown);
}

// The simulator: the chips themselves, one per port.
class SimulatorSlot final : public BackendSlot {
  public:
    explicit SimulatorSlot(const BackendMaking& m) : gfx_(m.clock) {
        // Every port up to simPorts gets a chip and counts as used, whether or not it had knobs.
        // With simPorts 2 and knobs for ports 1 and 3, port 3 gets no chip and is left over as
        // unused.
        for (uint32_t port = 1; port <= m.simulated->simPorts; ++port) {
            const auto [config, faults] = m.simulated->ChipOnPort(port);
            m.knobsUsed.insert(port);
            chips_.push_back(std::make_unique<sim::ChipModel>(m.clock, config, faults));
        }
        for (const auto& chip : chips_)
            gfx_.AttachChip(chip.get());
    }
    GfxLib& Gfx() override { return gfx_; }
    // Attaches the same chips in the same order as the constructor did, so both instances act on
    // shared chip objects. They are raw pointers: the instance must not be used after this slot is
    // destroyed.
    std::shared_ptr<GfxLib> NewInstance(Clock& clock) override {
        auto gfx = std::make_shared<GfxLibSim>(clock);
        for (const auto& chip : chips_)
            gfx->AttachChip(chip.get());
        return gfx;
    }
    sim::ChipModel* SimulatedChip() const override { return chips_.front().get(); }

  private:
    // Owns the chips that gfx_ and every new instance point to. Declared before gfx_ so that gfx_
    // is destroyed first, while its chips still exist.
    std::vector<std::unique_ptr<sim::ChipModel>> chips_;
    GfxLibSim gfx_;
};

using NvidiaSlot = DriverSlot<GfxLibNvidia, nvapi::Library, nvapi::EmulatedLibrary, GFX_NVIDIA>;
using AmdSlot = DriverSlot<GfxLibAmd, adl::Library, adl::EmulatedLibrary, GFX_AMD>;
using IntelSlot = DriverSlot<GfxLibIntel, cui::Platform, cui::EmulatedPlatform, GFX_INTEL>;
using IgclSlot = DriverSlot<GfxLibIgcl, igcl::Library, igcl::EmulatedLibrary, GFX_INTEL_IGCL>;
#ifndef _WIN32
using LinuxSlot = DriverSlot<GfxLibLinux, linuxdrm::KernelIo, linuxdrm::EmulatedKernel, GFX_LINUX>;
#endif

}  // namespace

std::unique_ptr<BackendSlot> MakeSimulator(const BackendMaking& m) {
    // The simulator has no real layer to fall back on, so without a setup there is no slot and the
    // set leaves the row out.
    if (m.simulated == nullptr) return nullptr;
    return std::make_unique<SimulatorSlot>(m);
}

std::unique_ptr<BackendSlot> MakeNvidia(const BackendMaking& m) {
    if (m.simulated == nullptr)
        return std::make_unique<NvidiaSlot>(m.clock, nvapi::SystemLibrary());
    // A copy, because the setup is const and the knobs are written into the displays below.
    nvapi::Topology topology = m.simulated->nvTopology;
    // With no displays described, one with a chip is added. It has to happen before the knobs are
    // handed out, so that this display counts as port 1 and can take that port's knobs.
    if (topology.displays.empty()) topology.displays.emplace_back().chip = true;
    GiveChipsTheirKnobs(topology.displays, m);
    return Emulate<NvidiaSlot, nvapi::EmulatedLibrary>(m, topology, m.simulated->nvFaults);
}

std::unique_ptr<BackendSlot> MakeAmd(const BackendMaking& m) {
    if (m.simulated == nullptr) return std::make_unique<AmdSlot>(m.clock, adl::SystemLibrary());
    adl::Topology topology = m.simulated->AmdTopology();
    GiveChipsTheirKnobs(topology.displays, m);
    return Emulate<AmdSlot, adl::EmulatedLibrary>(m, topology, m.simulated->amdFaults);
}

std::unique_ptr<BackendSlot> MakeIntel(const BackendMaking& m) {
    if (m.simulated == nullptr) return std::make_unique<IntelSlot>(m.clock, cui::SystemPlatform());
    cui::Topology topology = m.simulated->IntelTopology();
    GiveChipsTheirKnobs(topology.devices, m);
    // A COM server that is not registered has no chip to program: the
    // Intel run falls back to IGCL's.
    return Emulate<IntelSlot, cui::EmulatedPlatform>(m, topology, m.simulated->intelFaults,
                                                     !m.simulated->intelFaults.unregistered);
}

std::unique_ptr<BackendSlot> MakeIgcl(const BackendMaking& m) {
    if (m.simulated == nullptr) return std::make_unique<IgclSlot>(m.clock, igcl::SystemLibrary());
    igcl::Topology topology = m.simulated->IgclTopology();
    GiveChipsTheirKnobs(topology.outputs, m);
    return Emulate<IgclSlot, igcl::EmulatedLibrary>(m, topology, m.simulated->igclFaults);
}

#ifndef _WIN32
std::unique_ptr<BackendSlot> MakeLinux(const BackendMaking& m) {
    if (m.simulated == nullptr)
        return std::make_unique<LinuxSlot>(m.clock, linuxdrm::SystemKernel());
    // Copied, since the loop below writes chip settings into the connectors. A setup that
    // describes none gets the emulated kernel's OneChip list.
    std::vector<linuxdrm::ConnectorSpec> connectors = m.simulated->linuxConnectors.empty()
                                                          ? linuxdrm::EmulatedKernel::OneChip()
                                                          : m.simulated->linuxConnectors;
    for (linuxdrm::ConnectorSpec& c : connectors) {
        // The port comes from the connector's AUX number here, not from counting chips as
        // GiveChipsTheirKnobs does, so a knob's port must match what GfxLibLinux reports. A
        // negative aux is skipped on the next line before port is used.
        const uint32_t port = GfxLibLinux::PortOfAux(c.aux);
        if (c.aux < 0 || !m.simulated->portKnobs.contains(port)) continue;
        std::tie(c.chipConfig, c.chipFaults) = m.simulated->ChipOnPort(port);
        m.knobsUsed.insert(port);
    }
    return Emulate<LinuxSlot, linuxdrm::EmulatedKernel>(m, connectors, m.simulated->linuxFaults);
}
#endif

namespace {

// Builds every backend the table can make, once, in its constructor. Lookups afterwards only
// search slots_, while candidates_ points into the same slots for the adapter selection.
class BuiltBackends final : public BackendSet {
  public:
    BuiltBackends(Clock& clock, GfxVendor selector, const simknobs::SimSetup* simulated) {
        for (const BackendRow& row : kBackends) {
            if (row.make == nullptr) continue;
            // Only the selected row and its fallback see the setup. The other rows are made with
            // null, so they stand over their real layers, or are dropped if they have none. With
            // no setup on Linux, the six rows with a maker give five candidates, since the
            // simulator returns null.
            const bool emulated = simulated != nullptr && (row.selector == selector ||
                                                           row.selector == FallbackFor(selector));
            std::unique_ptr<BackendSlot> slot =
                row.make({clock, selector, emulated ? simulated : nullptr, knobsUsed_});
            if (!slot) continue;
            // Takes the backend's address before slot is moved from. The slot object itself stays
            // where it is on the heap, so the pointer remains valid when slots_ grows.
            candidates_.push_back({row.selector, row.name, &slot->Gfx()});
            slots_.push_back({row.selector, std::move(slot)});
        }
        if (simulated != nullptr) {
            // Keeps the port numbers alone, so UnusedPortKnobs can answer without going back to
            // the setup.
            for (const auto& [port, knobs] : simulated->portKnobs)
                knobPorts_.push_back(port);
        }
    }

    std::vector<GfxCandidate>& Candidates() override { return candidates_; }

    std::vector<uint32_t> UnusedPortKnobs() const override {
        std::vector<uint32_t> unused;
        // Knobs for ports 1 and 3 with chips on 1 and 2 give just 3: ports a chip took without
        // having knobs are not in knobPorts_.
        for (const uint32_t port : knobPorts_) {
            if (!knobsUsed_.contains(port)) unused.push_back(port);
        }
        return unused;
    }

    sim::ChipModel* SimulatedChip() const override {
        // The selected backend's chip first, then what it falls back to.
        for (const auto& [selector, slot] : slots_) {
            // Slots over real layers return null and are passed over. An unregistered Intel
            // emulation hides its chip in the same way, so the search reaches the IGCL slot, which
            // comes later in the table.
            if (sim::ChipModel* chip = slot->SimulatedChip()) return chip;
        }
        return nullptr;
    }

    // Null for a selector without a slot, such as GFX_AUTO, whose row has no maker.
    std::shared_ptr<GfxLib> NewInstance(GfxVendor selector, Clock& clock) override {
        BackendSlot* slot = Slot(selector);
        return slot != nullptr ? slot->NewInstance(clock) : nullptr;
    }

#ifndef _WIN32
    GfxLibLinux& Linux() override {
        // The unchecked cast and dereference rely on the table: outside Windows the linux row has
        // MakeLinux as its maker, which returns a LinuxSlot both with and without a setup. A
        // change to either must keep that true.
        return static_cast<LinuxSlot&>(*Slot(GFX_LINUX)).Own();
    }
    linuxdrm::KernelIo& Kernel() override {
        return static_cast<LinuxSlot&>(*Slot(GFX_LINUX)).DriverLayer();
    }
#endif

  private:
    BackendSlot* Slot(GfxVendor selector) const {
        for (const auto& [s, slot] : slots_) {
            if (s == selector) return slot.get();
        }
        return nullptr;
    }

    std::set<uint32_t> knobsUsed_;
    std::vector<uint32_t> knobPorts_;
    // In kBackends' order; each backend destroyed before its emulation.
    std::vector<std::pair<GfxVendor, std::unique_ptr<BackendSlot>>> slots_;
    // Holds plain pointers into the backends of slots_, so it must not be used without them.
    std::vector<GfxCandidate> candidates_;
};

}  // namespace

std::unique_ptr<BackendSet> MakeBackendSet(Clock& clock, GfxVendor selector,
                                           const simknobs::SimSetup* simulated) {
    return std::make_unique<BuiltBackends>(clock, selector, simulated);
}

}  // namespace sorv
