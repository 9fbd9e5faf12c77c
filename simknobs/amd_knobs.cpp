/*
 * Turns the text of the amd_* knobs into adapters, displays and injected faults for the emulated
 * AMD library. A value is split at '+' into tokens, each applied in turn to a spec that starts
 * from its defaults, and the first token refused rejects the whole value. The table's entries
 * append to SimSetup only once a value has been accepted, so a refused one leaves the setup as it
 * was. Repeated knobs add up in the order they are given.
 */
#include "simknobs/amd_knobs.h"

#include "simknobs/knob_table.h"

#include "simknobs/dotted_number.h"
#include "simknobs/knob_values.h"

namespace sorv::simknobs {
namespace {

// Calls apply(key, value, hasValue) for each '+'-separated token; false on
// the first it refuses.
template <class Apply>
bool ForEachToken(const std::string& text, Apply apply) {
    return ForEachPart(text, '+', [&](const std::string& token) {
        // Only the first '=' splits the token, so "name=a=b" gives the key "name" and the value
        // "a=b".
        const auto eq = token.find('=');
        // Without '=' the key is the whole token. The third argument tells "name" from "name=",
        // which both have an empty value.
        return apply(token.substr(0, eq), eq == std::string::npos ? "" : token.substr(eq + 1),
                     eq != std::string::npos);
    });
}

}  // namespace

std::optional<adl::AdapterSpec> ParseAdapter(const std::string& text) {
    adl::AdapterSpec a;
    const bool ok =
        ForEachToken(text, [&](const std::string& key, const std::string& value, bool hasValue) {
            // Flags must come bare and settings with a value: "inactive=1" matches no branch and
            // refuses the whole adapter.
            if (!hasValue && key == "inactive") {
                a.active = false;
            } else if (!hasValue && key == "nodisplays") {
                a.displaysReadable = false;
            } else if (hasValue && key == "index") {
                // The bound keeps the cast to int32_t exact and the index never negative; 65536 is
                // refused, not cut.
                const auto n = ParseNumber(value, 0xFFFF);
                if (!n) return false;
                a.index = static_cast<int32_t>(*n);
            } else if (hasValue && key == "name") {
                a.name = value;
            } else {
                return false;
            }
            return true;
        });
    // Earlier tokens may already have changed the spec when a later one is refused, so it is
    // dropped as a whole.
    if (!ok) return std::nullopt;
    return a;
}

namespace {

// One token of a display: a named connector, a flag, or key=value.
bool ApplyDisplayToken(adl::DisplaySpec& d, const std::string& key, const std::string& value,
                       bool hasValue) {
    if (hasValue) {
        // The value is read before the key is looked at, so each key=value token of a display
        // needs a number, negative ones included.
        const auto n = ParseSigned(value);
        if (!n) return false;
        if (key == "logic") {
            d.logicalIndex = *n;
        } else if (key == "conn") {
            d.connector = *n;
        } else {
            return false;
        }
        return true;
    }
    // These names are shorthands for the field that conn=CODE sets directly. Tokens apply from
    // left to right, so in "0:dp+hdmi" the last one wins.
    const std::pair<const char*, int32_t> connectors[] = {{"dp", adl::kConnectorDp},
                                                          {"edp", adl::kConnectorEdp},
                                                          {"usbc", adl::kConnectorUsbTypeC},
                                                          {"hdmi", 10}};
    for (const auto& [name, code] : connectors) {
        // The key is a std::string, so this compares the text and not the pointers.
        if (key != name) continue;
        d.connector = code;
        return true;
    }
    if (key == "unmapped") {
        d.mapped = false;
    } else if (key == "disconnected") {
        d.connected = false;
    } else if (key == "chip") {
        d.chip = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::optional<adl::DisplaySpec> ParseAmdDisplay(const std::string& text) {
    const auto colon = text.find(':');
    // Without a colon, substr gives the whole text, so "2" alone is a display on adapter 2 with
    // the defaults for the rest.
    const auto adapter = ParseNumber(text.substr(0, colon), 255);
    if (!adapter) return std::nullopt;
    adl::DisplaySpec d;
    d.adapter = static_cast<uint32_t>(*adapter);
    // This has to return before the tokens are cut out: npos + 1 wraps to 0, and the adapter
    // number would be read again as a token.
    if (colon == std::string::npos) return d;
    const bool ok =
        ForEachToken(text.substr(colon + 1),
                     [&](const std::string& key, const std::string& value, bool hasValue) {
                         return ApplyDisplayToken(d, key, value, hasValue);
                     });
    if (!ok) return std::nullopt;
    return d;
}

std::optional<adl::DriverFaults::Call> ParseAmdCallFault(const std::string& text) {
    const auto f = ParseNamedFault(text);
    // The name is checked while parsing, so a misspelt function is refused here and not stored as
    // a fault that no call would match.
    if (!f || adl::FunctionByName(f->name).empty()) return std::nullopt;
    return adl::DriverFaults::Call{f->name, f->value, f->nth};
}

std::span<const Knob> AmdKnobs() {
    // Static because the returned span only points at the array: it is built on the first call and
    // then lives as long as the program.
    static const Knob knobs[] = {
        {"amd_adapter",
         "TOKEN+...: an adapter, in order (inactive, nodisplays, index=N, name=TEXT); may repeat; "
         "none: one active adapter",
         [](SimSetup& s, const std::string& v) {
             const auto a = ParseAdapter(v);
             if (a) s.amdTopology.adapters.push_back(*a);
             return a.has_value();
         }},
        {"amd_display",
         "ADAPTER:TOKEN+...: a display, in order (dp | edp | usbc | hdmi | conn=CODE, logic=N, "
         "unmapped, "
         "disconnected, chip); may repeat; none: one DP display with the chip",
         [](SimSetup& s, const std::string& v) {
             const auto d = ParseAmdDisplay(v);
             if (d) s.amdTopology.displays.push_back(*d);
             return d.has_value();
         }},
        {"amd_fail", "FUNCTION:RESULT[@N]: the function returns RESULT (every call, or the Nth)",
         [](SimSetup& s, const std::string& v) {
             const auto f = ParseAmdCallFault(v);
             if (f) s.amdFaults.calls.push_back(*f);
             return f.has_value();
         }},
        {"amd_missing", "FUNCTION: the library lacks the function",
         [](SimSetup& s, const std::string& v) {
             // There is no result to parse here, so the whole value is the function's name and
             // goes through the same check as in amd_fail.
             if (adl::FunctionByName(v).empty()) return false;
             s.amdFaults.missing.push_back(v);
             return true;
         }},
        {"amd_packet",
         "STATUS[@N][*COUNT][%EVERY]: native AUX packet status from packet N on (COUNT of them; "
         "with "
         "%EVERY each EVERYth, from the EVERYth unless @N)",
         [](SimSetup& s, const std::string& v) {
             // Packets and DDC blocks share one series syntax but fill separate lists, so
             // amd_packet and amd_ddc can be given together.
             const auto f = ParseSeries(v);
             if (f) s.amdFaults.packets.push_back(*f);
             return f.has_value();
         }},
        {"amd_ddc",
         "RESULT[@N][*COUNT][%EVERY]: DDC block access result from access N on (COUNT of them; "
         "with "
         "%EVERY each EVERYth, from the EVERYth unless @N)",
         [](SimSetup& s, const std::string& v) {
             const auto f = ParseSeries(v);
             if (f) s.amdFaults.ddcBlocks.push_back(*f);
             return f.has_value();
         }},
    };
    return knobs;
}

}  // namespace sorv::simknobs
