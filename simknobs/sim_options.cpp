/*
 * Splits a --sim text at commas, looks each key up in the knob groups' tables and lets the row
 * found store its value in a SimSetup; the first bad item ends the parse with a message. Knobs for
 * one port are tried on a scratch setup, kept as text, and parsed again by ChipOnPort over a copy
 * of the common settings. The topology getters fill in defaults on a copy, so the setup itself
 * holds only what was described.
 */
#include "simknobs/sim_options.h"

#include "simknobs/amd_knobs.h"
#include "simknobs/dotted_number.h"
#include "simknobs/igcl_knobs.h"
#include "simknobs/intel_knobs.h"
#include "simknobs/knob_values.h"
#ifndef _WIN32
#include "simknobs/linux_knobs.h"
#endif
#include "platform/program_name.h"
#include "simknobs/knob_table.h"
#include "simknobs/nvidia_knobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace sorv::simknobs {
namespace {

// "pK.": the port a knob is for alone, from 1.
std::optional<uint32_t> PortPrefix(const std::string& item) {
    const size_t dot = item.find('.');
    const size_t eq = item.find('=');
    // A dot after the '=' belongs to the value, not to a prefix. In "p2.fw=1.2.3" the first dot is
    // at 2 and the '=' at 5, so this is port 2; without '=' eq is npos, and "p2.app" passes too.
    if (item.size() < 3 || item[0] != 'p' || dot == std::string::npos || dot > eq) {
        return std::nullopt;
    }
    const auto n = ParseNumber(item.substr(1, dot - 1), 0xFFFF);
    // "p0." is no prefix: the item goes on to the lookup as an ordinary key.
    return n && *n > 0 ? std::optional(static_cast<uint32_t>(*n)) : std::nullopt;
}

// Why a knob cannot be given to one chip alone; empty when it can.
std::string NotAChipKnob(const std::string& knob) {
    if (PortPrefix(knob)) return "a pK. knob cannot hold another";
    const std::string key = knob.substr(0, knob.find('='));
    if (key == "ports" || key == "clock") return fmt::format("{} is the whole run's knob", key);
    // Matched by prefix before any table lookup, so even a name no group has, such as nv_x, gets
    // this message.
    for (const char* prefix : {"nv_", "amd_", "intel_", "igcl_", "linux_"}) {
        if (key.starts_with(prefix))
            return fmt::format("{} describes the emulated driver, not one chip", key);
    }
    return "";
}

// Every group's knobs, in the order help lists them.
template <class Visit>
void ForEveryKnob(Visit visit) {
    // Static because callers keep pointers to the rows after the visit.
    static const Knob kRunKnobs[] = {
        {"clock", "real | virtual: virtual time makes every wait instant",
         [](SimSetup& s, const std::string& v) {
             if (v != "real" && v != "virtual") return false;
             s.virtualClock = v == "virtual";
             return true;
         }},
    };
    for (const std::span<const Knob> group :
         {ChipKnobs(), LinkKnobs(), NvidiaKnobs(), AmdKnobs(), IntelKnobs(), IgclKnobs(),
          LinuxKnobs(), std::span<const Knob>(kRunKnobs)}) {
        for (const Knob& k : group)
            visit(k);
    }
}

}  // namespace

#ifdef _WIN32
// An empty group makes a linux_ knob an unknown one on Windows.
std::span<const Knob> LinuxKnobs() {
    return {};
}
#endif

adl::Topology SimSetup::AmdTopology() const {
    // One adapter or display described is enough to switch the default off.
    if (amdTopology.adapters.empty() && amdTopology.displays.empty())
        return adl::Topology::OneChip();
    return amdTopology;
}

igcl::Topology SimSetup::IgclTopology() const {
    igcl::Topology topology = igclTopology;
    // Only the outputs are filled in; the rest of what was described stays.
    if (topology.outputs.empty()) topology.outputs = igcl::Topology::OneChip().outputs;
    return topology;
}

cui::Topology SimSetup::IntelTopology() const {
    cui::Topology topology = intelTopology;
    // Decided before the default adapter is added below: after that, adapters is no longer empty
    // and no device would be filled in. A described device alone still gets the default adapter.
    if (topology.adapters.empty() && topology.devices.empty() && topology.lsPconChip == 0)
        topology.devices = cui::Topology::OneChip().devices;
    if (topology.adapters.empty()) topology.adapters.push_back({});
    return topology;
}

// Knobs that add one more of a kind (a fault, a display, a connector) each
// time; any other knob given twice is refused, not silently the last.
constexpr std::string_view kRepeatable[] = {
    "fail_read",    "fail_write",   "defer",        "stuck",       "nv_display",
    "nv_fail",      "nv_missing",   "nv_reply",     "amd_adapter", "amd_display",
    "amd_fail",     "amd_missing",  "amd_packet",   "amd_ddc",     "intel_adapter",
    "intel_device", "intel_status", "intel_fail",   "intel_fail0", "igcl_adapter",
    "igcl_output",  "igcl_fail",    "igcl_missing", "igcl_aux",    "linux_connector",
    "linux_kernel", "linux_aux",    "linux_fail",   "linux_short",
};

// On false, the knobs before the bad one have already been applied to setup. Repeats are tracked
// within one call only, so a second call may set the same knob again; ChipOnPort needs this to put
// a port's mode over the common one.
bool ParseSimKnobs(const std::string& knobs, SimSetup& setup, std::string& error,
                   const std::string& source) {
    std::istringstream in(knobs);
    std::set<std::string> given;
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item.empty()) continue;
        // Rewritten first, so "irom,mode=app" counts as mode given twice. For "p2.app" the nested
        // call does it.
        if (item == "irom" || item == "app") item = "mode=" + item;  // the short form
        if (const auto port = PortPrefix(item)) {
            // One port's chip: checked now, applied when that chip is made.
            const std::string knob = item.substr(item.find('.') + 1);
            if (const std::string why = NotAChipKnob(knob); !why.empty()) {
                error = fmt::format("{}: '{}': {}", source, item, why);
                return false;
            }
            // Only checks the knob, leaving the real setup alone. NotAChipKnob has refused a
            // second prefix, so the nesting ends here.
            SimSetup scratch;
            if (!ParseSimKnobs(knob, scratch, error, source)) return false;
            // "p2.mode=app,p2.fw=1.2.3" is kept under 2 as "mode=app,fw=1.2.3".
            std::string& own = setup.portKnobs[*port];
            if (!own.empty()) own += ',';
            own += knob;
            continue;
        }
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        const Knob* knob = nullptr;
        ForEveryKnob([&](const Knob& k) {
            if (key == k.name) knob = &k;
        });
        if (knob == nullptr) {
            error = fmt::format("{}: unknown knob '{}' (see '{} help sim')", source, key, kCliName);
            return false;
        }
        if (!given.insert(key).second &&
            std::ranges::find(kRepeatable, key) == std::end(kRepeatable)) {
            error = fmt::format("{}: the knob '{}' is given twice; give it once", source, key);
            return false;
        }
        // A key without '=' is refused before apply is called.
        if (eq == std::string::npos || !knob->apply(setup, value)) {
            error = fmt::format("{}: bad value '{}' for {} (expected {})", source, value, key,
                                knob->help);
            return false;
        }
    }
    return true;
}

std::pair<sim::ChipConfig, sim::Faults> SimSetup::ChipOnPort(uint32_t port) const {
    // A copy, so one port's knobs do not leak into another's chip; a port without knobs gets the
    // common settings.
    SimSetup own = *this;
    const auto it = portKnobs.find(port);
    std::string error;
    // Checked when parsed, so it applies.
    if (it != portKnobs.end()) ParseSimKnobs(it->second, own, error);
    return {own.config, own.faults};
}

std::vector<const Knob*> EveryKnob() {
    std::vector<const Knob*> knobs;
    ForEveryKnob([&](const Knob& k) { knobs.push_back(&k); });
    return knobs;
}

std::string SimKnobsHelp() {
    std::string help = "Simulated chip knobs (--sim key=value,...):\n";
    // The name opens its line, where the backend table test looks for each group's prefix.
    ForEveryKnob([&](const Knob& k) { help += fmt::format("  {:<17} {}\n", k.name, k.help); });
    return help + "NVIDIA entry points (ENTRY): " + nvapi::EntryNames() +
           "\nAMD functions (FUNCTION): " + adl::FunctionNames() +
           "\nIGCL functions (FUNCTION): " + igcl::FunctionNames() + "\n";
}

}  // namespace sorv::simknobs
