#pragma once

#include <string>

#include "gfx/amd/adl_model.h"
#include "gfx/intel/cui_model.h"
#include "gfx/nvidia/nvapi_model.h"
#ifndef _WIN32
#include "gfx/linux/kernel_model.h"
#endif
#include "sim/chip_config.h"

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
#ifndef _WIN32
    // The emulated kernel, for --vendor linux; none: one connector with the chip.
    std::vector<linuxdrm::ConnectorSpec> linuxConnectors;
    linuxdrm::KernelFaults linuxFaults;
#endif

    // The emulated topologies with their defaults filled in: one display or
    // device with the chip behind it when none is described.
    adl::Topology AmdTopology() const;
    cui::Topology IntelTopology() const;
};

// Applies "key=value,key=value..." to setup ("irom" and "app" alone set the
// mode); false with a message naming where the knobs came from (source) and
// the knob that was wrong.
bool ParseSimKnobs(const std::string& knobs, SimSetup& setup, std::string& error,
                   const std::string& source = "--sim");

// One line per knob, for --help and the README.
std::string SimKnobsHelp();

}  // namespace sorv::simknobs
