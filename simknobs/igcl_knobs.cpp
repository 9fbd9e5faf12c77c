/*
 * Turns the text of the igcl_* knobs into adapters, outputs and faults of the emulated IGCL
 * library. Adapters and outputs are lists of '+'-separated tokens applied in turn to a spec that
 * starts from its defaults, and one refused token rejects the whole value. Accepted specs and
 * faults are appended to SimSetup in the order given, while the administrator and library knobs
 * set a single flag. An output is also checked against those already stored, so whether it is
 * accepted can depend on the knobs before it.
 */
#include "simknobs/igcl_knobs.h"

#include "simknobs/knob_table.h"

#include "simknobs/dotted_number.h"
#include "simknobs/knob_values.h"

namespace sorv::simknobs {
namespace {

// Pairs a token with the library's code for it. Types and muxes have a table each because they set
// different fields, so "0:dp+typec" sets both.
struct IgclName {
    const char* name;
    uint32_t value;
};
constexpr IgclName kIgclTypes[] = {{"dp", igcl::kOutputDisplayPort},
                                   {"hdmi", igcl::kOutputHdmi},
                                   {"dvi", igcl::kOutputDvi},
                                   {"crt", igcl::kOutputCrt}};
constexpr IgclName kIgclMuxes[] = {
    {"typec", igcl::kMuxTypeC}, {"tb", igcl::kMuxThunderbolt}, {"usb4", igcl::kMuxUsb4}};

// Applies one token to o and returns false if it is unknown. A token with '=' is settled in the
// first block and never compared with the bare names; the others are tried as type, mux and flag
// in turn.
bool ApplyOutputToken(const std::string& token, igcl::OutputSpec& o) {
    const auto eq = token.find('=');
    if (eq != std::string::npos) {
        const auto n = ParseNumber(token.substr(eq + 1), 0xFFFFFFFF);
        const std::string key = token.substr(0, eq);
        // Besides refusing unknown keys, this lets the next statement take every key other than
        // "id" as "type".
        if (!n || (key != "id" && key != "type")) return false;
        (key == "id" ? o.encoderId : o.type) = static_cast<uint32_t>(*n);
        return true;
    }
    for (const IgclName& t : kIgclTypes) {
        if (token == t.name) {
            o.type = t.value;
            return true;
        }
    }
    for (const IgclName& m : kIgclMuxes) {
        if (token == m.name) {
            o.mux = m.value;
            return true;
        }
    }
    // Member pointers let one loop set whichever flag was named. The table holds only tokens that
    // switch a field on; "detached" and "inactive" switch one off and are handled after it.
    const std::pair<const char*, bool igcl::OutputSpec::*> flags[] = {
        {"psr", &igcl::OutputSpec::psr},
        {"mst", &igcl::OutputSpec::mst},
        {"chip", &igcl::OutputSpec::chip}};
    for (const auto& [name, field] : flags) {
        if (token == name) {
            o.*field = true;
            return true;
        }
    }
    if (token == "detached") {
        o.attached = false;
    } else if (token == "inactive") {
        o.active = false;
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::optional<igcl::AdapterSpec> ParseIgclAdapter(const std::string& text) {
    igcl::AdapterSpec a;
    const bool ok = ForEachPart(text, '+', [&](const std::string& token) {
        if (token.starts_with("name=")) {
            // The 5 is the length of "name=". The rest is taken as it stands, further '='
            // included, but an empty name is refused.
            a.name = token.substr(5);
            return !a.name.empty();
        }
        if (token.starts_with("vendor=")) {
            // The 7 is the length of "vendor=". The number may be decimal or hexadecimal, so
            // 0x8086 and 32902 mean the same vendor.
            const auto n = ParseNumber(token.substr(7), 0xFFFF);
            if (n) a.vendorId = static_cast<uint32_t>(*n);
            return n.has_value();
        }
        if (token == "system") {
            a.deviceType = 2;
            return true;
        }
        return false;
    });
    // The lambda fills the spec as it goes, so after a refusal it may be half set and is not
    // returned.
    if (!ok) return std::nullopt;
    return a;
}

std::optional<igcl::OutputSpec> ParseIgclOutput(const std::string& text) {
    const auto colon = text.find(':');
    // Without a colon the whole text is the adapter number: "1" is an output on adapter 1 with the
    // defaults for the rest.
    const auto adapter = ParseNumber(text.substr(0, colon), 255);
    if (!adapter) return std::nullopt;
    igcl::OutputSpec o;
    o.adapter = static_cast<uint32_t>(*adapter);
    // Needed before the split below, where npos + 1 would wrap to 0 and hand the adapter number to
    // ApplyOutputToken, which refuses it.
    if (colon == std::string::npos) return o;
    if (!ForEachPart(text.substr(colon + 1), '+',
                     [&](const std::string& token) { return ApplyOutputToken(token, o); }))
        return std::nullopt;
    return o;
}

std::optional<igcl::DriverFaults::Call> ParseIgclCallFault(const std::string& text) {
    const auto f = ParseNamedFault(text);
    // An unknown function name is refused here, so a typing error shows up when the knob is read
    // and not as a fault that never happens.
    if (!f || igcl::FunctionByName(f->name).empty()) return std::nullopt;
    // The number is cast without being looked up, so a result that has no name in the enumeration
    // can be returned too.
    return igcl::DriverFaults::Call{f->name, static_cast<igcl::Result>(f->value), f->nth};
}

std::span<const Knob> IgclKnobs() {
    // Static because the caller gets a span that points into this array and does not own it.
    static const Knob knobs[] = {
        {"igcl_adapter",
         "TOKEN+...: an IGCL adapter, in order (name=TEXT, vendor=N, system); may repeat",
         [](SimSetup& s, const std::string& v) {
             const auto a = ParseIgclAdapter(v);
             if (a) s.igclTopology.adapters.push_back(*a);
             return a.has_value();
         }},
        {"igcl_output",
         "ADAPTER:TOKEN+...: an IGCL output, in order (dp | hdmi | dvi | crt | type=N, typec | tb "
         "| "
         "usb4, id=N, detached, inactive, psr, mst, chip); may repeat; none: one DP output with "
         "the "
         "chip",
         [](SimSetup& s, const std::string& v) {
             const auto o = ParseIgclOutput(v);
             // An encoder id names one output.
             if (!o || (o->encoderId != 0 &&
                        std::ranges::any_of(s.igclTopology.outputs, [&](const auto& other) {
                            // Ids are compared across all adapters: after "0:dp+id=5",
                            // "1:hdmi+id=5" is refused. Outputs whose id is 0 are not compared, so
                            // any number of them may be given. The test for a failed parse comes
                            // first because the rest reads through o.
                            return other.encoderId == o->encoderId;
                        })))
                 return false;
             s.igclTopology.outputs.push_back(*o);
             return true;
         }},
        {"igcl_fail",
         "FUNCTION:RESULT[@N]: the IGCL export returns RESULT (every call, or the Nth)",
         [](SimSetup& s, const std::string& v) {
             const auto f = ParseIgclCallFault(v);
             if (f) s.igclFaults.calls.push_back(*f);
             return f.has_value();
         }},
        {"igcl_missing", "FUNCTION: ControlLib.dll lacks the export",
         [](SimSetup& s, const std::string& v) {
             // The value is a bare function name without a result, so it is checked directly and
             // not through ParseIgclCallFault.
             if (igcl::FunctionByName(v).empty()) return false;
             s.igclFaults.missing.push_back(v);
             return true;
         }},
        {"igcl_aux",
         "RESULT[@N][*COUNT][%EVERY]: IGCL AUX result from call N on (COUNT of them; with %EVERY "
         "each "
         "EVERYth, from the EVERYth unless @N; "
         "0x48000013: AUX defer)",
         [](SimSetup& s, const std::string& v) {
             // Each use adds another series to the list and leaves the earlier ones in place.
             const auto f = ParseSeries(v);
             if (f) s.igclFaults.aux.push_back(*f);
             return f.has_value();
         }},
        {"igcl_admin", "yes | no: IGCL takes AUX writes only from an administrator (yes)",
         [](SimSetup& s, const std::string& v) {
             // Only the two exact words pass, so "Yes" or "1" is refused and not silently taken as
             // "no".
             if (v != "yes" && v != "no") return false;
             s.igclFaults.administrator = v == "yes";
             return true;
         }},
        {"igcl_library", "none: ControlLib.dll is not installed",
         [](SimSetup& s, const std::string& v) {
             s.igclFaults.installed = v != "none";
             // "none" is the only value accepted, and it clears the installed flag.
             return v == "none";
         }},
    };
    return knobs;
}

}  // namespace sorv::simknobs
