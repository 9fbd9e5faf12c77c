#pragma once

#include <map>
#include <string>
#include <utility>

#include "gfx/amd/emulated/adl_model.h"
#include "gfx/intel/emulated/cui_model.h"
#include "gfx/intel_igcl/emulated/igcl_model.h"
#include "gfx/nvidia/emulated/nvapi_model.h"
#ifndef _WIN32
#include "gfx/linux/emulated/kernel_model.h"
#endif
#include "sim/chip_config.h"
#include "simknobs/sim_handle.h"

namespace sorv::simknobs {

// The simulated chip as --sim describes it.
struct SimSetup {
    sim::ChipConfig config;
    sim::Faults faults;
    bool virtualClock = false;
    // The emulated NVIDIA driver, for --vendor nvidia.
    nvapi::Topology nvTopology;
    nvapi::DriverFaults nvFaults;
    // The emulated AMD library, for --vendor amd.
    adl::Topology amdTopology;
    adl::DriverFaults amdFaults;
    // The emulated Intel driver, for --vendor intel.
    cui::Topology intelTopology;
    cui::DriverFaults intelFaults;
    // The emulated Intel Graphics Control Library, for --vendor intel-igcl
    // (and for --vendor intel once its COM server is absent).
    igcl::Topology igclTopology;
    igcl::DriverFaults igclFaults;
#ifndef _WIN32
    // The emulated kernel, for --vendor linux; none: one connector with the chip.
    std::vector<linuxdrm::ConnectorSpec> linuxConnectors;
    linuxdrm::KernelFaults linuxFaults;
#endif

    // A station: the simulator's number of ports, a chip on each; and knobs
    // for one port's chip alone ("p2.mode=app,p2.fw=1.2.3"), by port number
    // (the simulator's 1..N, the Linux backend's port numbers).
    uint32_t simPorts = 1;
    std::map<uint32_t, std::string> portKnobs;
    // The chip on that port: the common settings with its own applied.
    std::pair<sim::ChipConfig, sim::Faults> ChipOnPort(uint32_t port) const;

    // The emulated topologies with their defaults filled in: one display or
    // device with the chip behind it when none is described.
    adl::Topology AmdTopology() const;
    cui::Topology IntelTopology() const;
    igcl::Topology IgclTopology() const;
};

// Applies "key=value,key=value..." to setup ("irom" and "app" alone set the
// mode); false with a message naming where the knobs came from (source) and
// the knob that was wrong.
bool ParseSimKnobs(const std::string& knobs, SimSetup& setup, std::string& error,
                   const std::string& source = "--sim");

// The after= value for a starting state.
std::string AfterKnob(sim::After after, uint32_t percent);

}  // namespace sorv::simknobs
