#include "simknobs/intel_knobs.h"

#include "simknobs/dotted_number.h"
#include "simknobs/knob_values.h"

namespace sorv::simknobs {
namespace {

struct TypeName {
    const char* name;
    uint32_t type;
};
constexpr TypeName kTypes[] = {{"crt", 1}, {"efp", 3}, {"hdmi", 5}, {"dp", 7}};

struct SlotName {
    const char* name;
    int slot;
};
constexpr SlotName kSlots[] = {{"enum", cui::kSlotEnumDevices},
                               {"read", cui::kSlotReadBlock},
                               {"write", cui::kSlotWriteBlock}};

bool ApplyDeviceToken(const std::string& token, cui::DeviceSpec& d) {
    const auto eq = token.find('=');
    if (eq != std::string::npos) {
        const auto n = ParseNumber(token.substr(eq + 1), 0xFFFFFFFF);
        const std::string key = token.substr(0, eq);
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

std::optional<cui::DeviceSpec> ParseIntelDevice(const std::string& text) {
    const auto colon = text.find(':');
    const auto adapter = ParseNumber(text.substr(0, colon), 255);
    if (!adapter) return std::nullopt;
    cui::DeviceSpec d;
    d.adapter = static_cast<uint32_t>(*adapter);
    if (colon == std::string::npos) return d;
    if (!ForEachPart(text.substr(colon + 1), '+',
                     [&](const std::string& token) { return ApplyDeviceToken(token, d); }))
        return std::nullopt;
    return d;
}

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

std::optional<cui::DriverFaults::Series> ParseIntelStatus(const std::string& text) {
    const auto s = ParseSeries(text);
    if (!s) return std::nullopt;
    return cui::DriverFaults::Series{s->value, s->first, s->count, s->every};
}

}  // namespace sorv::simknobs
