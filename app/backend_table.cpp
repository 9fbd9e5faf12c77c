/*
 * Looks up rows of the backend table and turns them into text: name lists for the command line's
 * help, and port ids in the format a row asks for. The lists are built from kBackends on each
 * call, so a new row shows up in them by itself.
 */
#include "app/backend_table.h"

#include <fmt/format.h>

namespace sorv {
namespace {

// The names of the rows auto selection tries where their real layer is.
std::string AutoNames(Platforms platform) {
    std::string names;
    for (const BackendRow& row : kBackends) {
        // realOn is a set of bits, so kEverywhere matches either platform. The table gives "linux"
        // for kLinux and "nvidia, amd, intel" for kWindows.
        if (row.autoScan && (row.realOn & platform) != 0)
            names += (names.empty() ? "" : ", ") + std::string(row.name);
    }
    return names;
}

}  // namespace

const BackendRow* RowNamed(std::string_view name) {
    for (const BackendRow& row : kBackends) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

const char* NameOf(GfxVendor selector) {
    // A selector without a row gives "auto", because RowOf falls back to the first row.
    return RowOf(selector).name;
}

std::string BackendChoices() {
    std::string names;
    for (const BackendRow& row : kBackends)
        names += (names.empty() ? "" : ", ") + std::string(row.name);
    return names;
}

std::string VendorHelp() {
    return fmt::format(
        "Backend: {} (default: from the settings; sim when --sim is given; auto is {} on Linux "
        "and {} on Windows)",
        BackendChoices(), AutoNames(kLinux), AutoNames(kWindows));
}

std::string PortText(PortFormat format, uint32_t port, std::string_view name) {
    std::string text;
    switch (format) {
        case PortFormat::Ids:
            // Port 0x1F reads "0x1F"; past 16 bits it falls through to Number's eight digits.
            if (port <= 0xFFFF) {
                text = fmt::format("0x{:X}", port);
                break;
            }
            [[fallthrough]];
        case PortFormat::Number:
            text = port > 0xFFFF ? fmt::format("0x{:08X}", port) : std::to_string(port);
            break;
        case PortFormat::Words:
            text = fmt::format("0x{:08X}", port);
            break;
        case PortFormat::Window:
            // Pads to the next width: 0x5 gives "0x05", 0x100 gives "0x0100" and 0x10000 gives
            // "0x00010000".
            text = fmt::format("0x{:0{}X}", port, port < 0x100 ? 2 : port < 0x10000 ? 4 : 8);
            break;
    }
    return name.empty() ? text : fmt::format("{} ({})", text, name);
}

std::string PortText(GfxVendor backend, uint32_t port, std::string_view name) {
    return PortText(RowOf(backend).port, port, name);
}

}  // namespace sorv
