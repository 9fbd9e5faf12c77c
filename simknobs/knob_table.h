#pragma once
// The --sim knobs, a table for each group beside that group's values: the
// chip, the link, each emulated driver, and the run's own.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "simknobs/sim_options.h"

namespace sorv::simknobs {

using Apply = std::function<bool(SimSetup&, const std::string&)>;

struct Knob {
    const char* name;
    const char* help;  // "VALUE: what it does", as `help sim` lists it
    Apply apply;
};

// In the order help lists them.
std::span<const Knob> ChipKnobs();    // the chip, its replies and its times
std::span<const Knob> LinkKnobs();    // the link's time and its faults
std::span<const Knob> NvidiaKnobs();  // the emulated NVIDIA driver
std::span<const Knob> AmdKnobs();     // the emulated AMD driver
std::span<const Knob> IntelKnobs();   // the emulated Intel COM server
std::span<const Knob> IgclKnobs();    // the emulated Intel IGCL
std::span<const Knob> LinuxKnobs();   // the emulated kernel; none on Windows
// Every group's, in that order and then the run's own: what --sim takes.
std::vector<const Knob*> EveryKnob();

}  // namespace sorv::simknobs
