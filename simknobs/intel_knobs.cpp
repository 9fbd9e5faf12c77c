/*
 * Turns the Intel emulator's --sim values into adapters, devices and faults in a SimSetup. The
 * table's callbacks receive the text after the knob name, hand the longer forms to the two Parse
 * functions, and return false to refuse a value. Devices, adapters and faults are appended, so the
 * order of the options becomes the order of the lists. A device is also compared with those
 * accepted before it.
 */
#include "simknobs/intel_knobs.h"

#include "simknobs/knob_table.h"

#include "simknobs/dotted_number.h"
#include "simknobs/knob_values.h"

namespace sorv::simknobs {
namespace {

struct TypeName {
    const char* name;
    uint32_t type;
};
// A shorthand for type=N: "hdmi" and "type=5" give the same device. A type with no name here can
// still be given by number.
constexpr TypeName kTypes[] = {{"crt", 1}, {"efp", 3}, {"hdmi", 5}, {"dp", 7}};

struct SlotName {
    const char* name;
    int slot;
};
constexpr SlotName kSlots[] = {{"enum", cui::kSlotEnumDevices},
                               {"read", cui::kSlotReadBlock},
                               {"write", cui::kSlotWriteBlock}};

// Edits d in place, so a later token wins: "dp+type=5" ends with type 5. After a refusal d may be
// half changed, and the caller drops it.
bool ApplyDeviceToken(const std::string& token, cui::DeviceSpec& d) {
    const auto eq = token.find('=');
    if (eq != std::string::npos) {
        const auto n = ParseNumber(token.substr(eq + 1), 0xFFFFFFFF);
        const std::string key = token.substr(0, eq);
        // With an equals sign just these two keys pass, so "dp=1" is refused here and never
        // reaches the names below.
        if (!n || (key != "uid" && key != "type")) return false;
        (key == "uid" ? d.uid : d.type) = static_cast<uint32_t>(*n);
        return true;
    }
    for (const TypeName& t : kTypes) {
        if (token == t.name) {
            d.type = t.type;
            return true;
        }
    }
    if (token == "detached") {
        d.attached = false;
    } else if (token == "chip") {
        d.chip = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// "1:hdmi+uid=5" gives adapter 1, type 5, uid 5. Without a colon the whole text is the adapter
// number and the spec keeps its other defaults.
std::optional<cui::DeviceSpec> ParseIntelDevice(const std::string& text) {
    const auto colon = text.find(':');
    const auto adapter = ParseNumber(text.substr(0, colon), 255);
    if (!adapter) return std::nullopt;
    cui::DeviceSpec d;
    d.adapter = static_cast<uint32_t>(*adapter);
    // Must come before the split: npos + 1 wraps to 0, and the adapter number would then be read
    // as a token.
    if (colon == std::string::npos) return d;
    if (!ForEachPart(text.substr(colon + 1), '+',
                     [&](const std::string& token) { return ApplyDeviceToken(token, d); }))
        return std::nullopt;
    return d;
}

// Looks the fault's name up in kSlots and passes statusZero through, the one difference between
// intel_fail and intel_fail0. "read:-5@2" becomes the read slot, result -5, call 2; without @N the
// call number is 0, meaning every call.
std::optional<cui::DriverFaults::CallFailure> ParseIntelCallFault(const std::string& text,
                                                                  bool statusZero) {
    const auto f = ParseNamedFault(text);
    if (!f) return std::nullopt;
    for (const SlotName& s : kSlots) {
        if (f->name == s.name) {
            return cui::DriverFaults::CallFailure{s.slot, f->value, statusZero, f->nth};
        }
    }
    return std::nullopt;
}

// The table is static because the returned span only points into it.
std::span<const Knob> IntelKnobs() {
    static const Knob knobs[] = {
        {"intel_adapter", "TEXT: a display adapter with this description; may repeat",
         [](SimSetup& s, const std::string& v) {
             s.intelTopology.adapters.push_back({L"", std::wstring(v.begin(), v.end())});
             return !v.empty();
         }},
        {"intel_device",
         "ADAPTER:TOKEN+...: a device, in order (dp | hdmi | efp | crt | type=N, uid=N, detached, "
         "chip); may repeat; none: one DP device with the chip",
         [](SimSetup& s, const std::string& v) {
             const auto d = ParseIntelDevice(v);
             // A device id names one device.
             if (!d ||
                 (d->uid != 0 && std::ranges::any_of(s.intelTopology.devices, [&](const auto& o) {
                      return o.uid == d->uid;
                  })))
                 return false;
             s.intelTopology.devices.push_back(*d);
             return true;
         }},
        {"intel_lspcon",
         "12..15 | unsupported: the chip behind that LS-PCON port, or no LS-PCON access",
         [](SimSetup& s, const std::string& v) {
             if (v == "unsupported") {
                 s.intelTopology.lsPconSupported = false;
                 return true;
             }
             const auto n = ParseNumber(v, 15);
             // ParseNumber is given the upper end, 15; the lower end is checked here.
             if (!n || *n < 12) return false;
             s.intelTopology.lsPconChip = static_cast<uint32_t>(*n);
             return true;
         }},
        {"intel_status",
         "STATUS[@N][*COUNT][%EVERY]: status word from request N on (COUNT of them; with %EVERY "
         "each "
         "EVERYth, from the EVERYth unless @N; 70: "
         "AUX defer)",
         [](SimSetup& s, const std::string& v) {
             const auto f = ParseSeries(v);
             if (f) s.intelFaults.statuses.push_back(*f);
             return f.has_value();
         }},
        {"intel_fail", "enum|read|write:RESULT[@N]: the COM call fails, status word untouched",
         [](SimSetup& s, const std::string& v) {
             const auto f = ParseIntelCallFault(v, false);
             if (f) s.intelFaults.calls.push_back(*f);
             return f.has_value();
         }},
        {"intel_fail0", "enum|read|write:RESULT[@N]: the COM call fails with the status word 0",
         [](SimSetup& s, const std::string& v) {
             const auto f = ParseIntelCallFault(v, true);
             if (f) s.intelFaults.calls.push_back(*f);
             return f.has_value();
         }},
        {"intel_server", "none: the COM server is not registered",
         [](SimSetup& s, const std::string& v) {
             s.intelFaults.unregistered = v == "none";
             return v == "none";
         }},
    };
    return knobs;
}

}  // namespace sorv::simknobs
