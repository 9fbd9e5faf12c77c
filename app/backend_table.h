#pragma once
// The backends, one row each: everything that lists backends (the set a
// program builds, the vendor and lock names, --vendor's choices and help,
// the paths to a simulated chip, the port texts) reads this table, and the
// lists it cannot feed (the completion, the manual) are checked against it.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "gfx/gfx_lib.h"

namespace sorv {

class Clock;
namespace sim {
class ChipModel;
}
namespace simknobs {
struct SimSetup;
}

// One backend as a program holds it: its GfxLib over a driver layer, the
// real one or the emulation a simulated setup describes.
class BackendSlot {
  public:
    virtual ~BackendSlot() = default;
    virtual GfxLib& Gfx() = 0;
    // Another instance over the same driver layer and chips, for a run of
    // its own on one port (a station runs several at once).
    virtual std::shared_ptr<GfxLib> NewInstance(Clock& clock) = 0;
    // The emulation's chip a run programs; null over a real layer.
    virtual sim::ChipModel* SimulatedChip() const = 0;
};

// What a row's maker is given.
struct BackendMaking {
    Clock& clock;
    GfxVendor selection;                  // the backend the program selects
    const simknobs::SimSetup* simulated;  // null: the real driver layer
    std::set<uint32_t>& knobsUsed;        // the ports whose pK. knobs a chip took
};
// Makes the backend over its real layer, or over its emulation when given a
// simulated setup; null when it has no such layer here.
using BackendMaker = std::unique_ptr<BackendSlot>(const BackendMaking&);

// The makers, in app/backend_set.cpp beside the emulations they build.
BackendMaker MakeSimulator, MakeNvidia, MakeAmd, MakeIntel, MakeIgcl;
#ifndef _WIN32
BackendMaker MakeLinux;
inline constexpr BackendMaker* kLinuxMaker = &MakeLinux;
#else
inline constexpr BackendMaker* kLinuxMaker = nullptr;
#endif

// How a backend's texts write its port ids.
enum class PortFormat : uint8_t {
    Number,  // decimal; display ids (past 16 bits) as 0x and 8 digits
    Ids,     // the Intel paths' device and encoder ids in hexadecimal as well
    Words,   // whole 32-bit words: NVIDIA's display ids, AMD's adapter and display keys
    Window,  // the dialog's adapter line: 0x and 2, 4 or 8 digits, whatever the backend
};

// Where a backend's real driver layer exists.
enum Platforms : uint8_t { kNowhere = 0, kWindows = 1, kLinux = 2, kEverywhere = 3 };
#ifdef _WIN32
inline constexpr Platforms kThisPlatform = kWindows;
#else
inline constexpr Platforms kThisPlatform = kLinux;
#endif

struct BackendRow {
    const char* name;  // --vendor's, and the traces', tables' and locks' name
    GfxVendor selector;
    // The lock its runs take: both Intel paths reach the same chips under
    // port numbers they cannot map to each other's, so they share one lock,
    // always held alone.
    const char* lockName;
    bool lockAlone = false;
    // Where its real driver layer is; kNowhere: an emulation only, whose
    // locks need no name of their own.
    Platforms realOn = kEverywhere;
    bool autoScan = false;  // tried by auto selection where its real layer is
    // Makes it (null: it has no backend of its own); a simulated setup
    // replaces its driver layer when it is selected or what the selected
    // one falls back to.
    BackendMaker* make = nullptr;
    const char* knobs = "";  // the prefix of its emulated driver's --sim knobs
    PortFormat port = PortFormat::Number;
    // A vendor's driver library: it takes one lock around every chip's
    // transactions (a station's chips on it wait for each other's links) and
    // says nothing of calls from several threads (its chips run one at a
    // time unless --jobs says otherwise). The tool takes its own turn at the
    // library around each call (DriverLibraryTurn), first asked first served.
    bool oneLibraryLock = false;
};

// In the order --vendor lists them.
inline constexpr BackendRow kBackends[] = {
    {.name = "auto", .selector = GFX_AUTO, .lockName = "auto"},
    {.name = "nvidia",
     .selector = GFX_NVIDIA,
     .lockName = "nvidia",
     .realOn = kWindows,
     .autoScan = true,
     .make = &MakeNvidia,
     .knobs = "nv_",
     .port = PortFormat::Words,
     .oneLibraryLock = true},
    {.name = "amd",
     .selector = GFX_AMD,
     .lockName = "amd",
     .realOn = kWindows,
     .autoScan = true,
     .make = &MakeAmd,
     .knobs = "amd_",
     .port = PortFormat::Words,
     .oneLibraryLock = true},
    {.name = "intel",
     .selector = GFX_INTEL,
     .lockName = "intel",
     .lockAlone = true,
     .realOn = kWindows,
     .autoScan = true,
     .make = &MakeIntel,
     .knobs = "intel_",
     .port = PortFormat::Ids,
     .oneLibraryLock = true},
    {.name = "intel-igcl",
     .selector = GFX_INTEL_IGCL,
     .lockName = "intel",
     .lockAlone = true,
     .realOn = kWindows,
     .make = &MakeIgcl,
     .knobs = "igcl_",
     .port = PortFormat::Ids,
     .oneLibraryLock = true},
    {.name = "sim",
     .selector = GFX_SIMULATOR,
     .lockName = "sim",
     .realOn = kNowhere,
     .make = &MakeSimulator},
    {.name = "linux",
     .selector = GFX_LINUX,
     .lockName = "linux",
     .realOn = kLinux,
     .autoScan = true,
     .make = kLinuxMaker,
     .knobs = "linux_"},
    {.name = "replay", .selector = GFX_REPLAY, .lockName = "replay"},
};

// The row of a selector (auto's for one no row has).
constexpr const BackendRow& RowOf(GfxVendor selector) {
    for (const BackendRow& row : kBackends) {
        if (row.selector == selector) return row;
    }
    return kBackends[0];
}
// The row --vendor name names, or null.
const BackendRow* RowNamed(std::string_view name);

// A backend's name as the command line gives it, in traces and tables.
const char* NameOf(GfxVendor selector);
// Every name, as --vendor lists them: "auto, nvidia, ...".
std::string BackendChoices();
// --vendor's help.
std::string VendorHelp();

// A port as every text shows it: its id in the backend row's format (or
// the format given), then the port's own name in brackets when it has one
// ("3 (card0-DP-3)").
std::string PortText(GfxVendor backend, uint32_t port, std::string_view name = {});
std::string PortText(PortFormat format, uint32_t port, std::string_view name = {});

}  // namespace sorv
