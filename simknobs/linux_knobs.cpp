#include "simknobs/linux_knobs.h"

#include <cerrno>

#include "gfx/linux/gfx_lib_linux.h"
#include "simknobs/dotted_number.h"
#include "simknobs/knob_values.h"

namespace sorv::simknobs {
namespace {

struct ErrnoName {
    const char* name;
    int value;
};
constexpr ErrnoName kErrnos[] = {{"EACCES", EACCES}, {"EIO", EIO},     {"ETIMEDOUT", ETIMEDOUT},
                                 {"EBUSY", EBUSY},   {"ENXIO", ENXIO}, {"EREMOTEIO", EREMOTEIO}};

}  // namespace

std::optional<linuxdrm::ConnectorSpec> ParseConnector(const std::string& text, size_t position) {
    const auto colon = text.find(':');
    linuxdrm::ConnectorSpec c;
    c.aux = static_cast<int>(position);
    c.i2c += static_cast<int>(position);
    c.name = text.substr(0, colon);
    // Only a name the scan takes: anything else would fail later, unexplained.
    if (GfxLibLinux::DpConnectorType(c.name).empty()) return std::nullopt;
    if (colon == std::string::npos) return c;
    const bool ok = ForEachPart(text.substr(colon + 1), '+', [&](const std::string& token) {
        const auto eq = token.find('=');
        const std::string key = token.substr(0, eq);
        if (eq != std::string::npos) {
            const auto n = ParseNumber(token.substr(eq + 1), 9999);
            if (!n || (key != "aux" && key != "i2c")) return false;
            (key == "aux" ? c.aux : c.i2c) = static_cast<int>(*n);
            return true;
        }
        if (key == "off") {
            c.connected = false;
        } else if (key == "noi2c") {
            c.i2c = -1;
        } else if (key == "ddc") {
            c.ddcLink = true;
        } else if (key == "chip") {
            c.chip = true;
        } else {
            return false;
        }
        return true;
    });
    return ok ? std::optional(c) : std::nullopt;
}

bool ParseKernelFault(const std::string& text, linuxdrm::KernelFaults& faults) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string what = text.substr(0, colon);
    const auto [value, nth] = SplitLast(text.substr(colon + 1), '@');
    std::optional<int32_t> error = ParseSigned(value);
    for (const ErrnoName& e : kErrnos) {
        if (value == e.name) error = e.value;
    }
    const auto n = nth.empty() ? std::optional<uint64_t>(0) : ParseNumber(nth, 0xFFFFFFFF);
    if (!error || *error <= 0 || !n) return false;
    if (what == "open") {
        faults.openError = *error;
        return true;
    }
    const char kind = what == "read" ? 'r' : what == "write" ? 'w' : what == "i2c" ? 'i' : 0;
    if (kind == 0) return false;
    faults.transfers.push_back({kind, static_cast<int>(*error), static_cast<uint32_t>(*n)});
    return true;
}

}  // namespace sorv::simknobs
