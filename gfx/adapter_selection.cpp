/*
 * Chooses the graphics backend a run will talk through and writes the report the user reads.
 * InitGraphicsAdapter walks a list of selectors, finds the backend for each, starts it or its
 * fallback, then scans its ports, and stops at the first that finds the chip. The backend left in
 * activeGfx may therefore differ from the one asked for; SelectorOf maps it back to a selector.
 */
#include "gfx/adapter_selection.h"

#include <fmt/xchar.h>

#include <vector>

namespace sorv {
namespace {

GfxLib* FindCandidate(std::span<const GfxCandidate> candidates, GfxVendor selector) {
    for (const GfxCandidate& c : candidates) {
        if (c.selector == selector) return c.backend;
    }
    return nullptr;
}

// A backend that cannot start gives way to another path to the same vendor:
// current Intel drivers may come without the COM server.
struct Fallback {
    GfxVendor from;
    GfxVendor to;
    const wchar_t* note;
};
// The start-up loop tries all entries for a vendor in turn until one starts, whereas FallbackFor
// returns the first alone.
constexpr Fallback kFallbacks[] = {
    {GFX_INTEL, GFX_INTEL_IGCL,
     L"  Intel COM server unavailable: trying the Intel Graphics Control Library\r\n"},
};

}  // namespace

// Matches by pointer, so the answer names the backend really in use, a fallback included.
GfxVendor SelectorOf(const std::vector<GfxCandidate>& candidates, const GfxLib* backend,
                     GfxVendor fallback) {
    for (const GfxCandidate& c : candidates) {
        if (c.backend == backend) return c.selector;
    }
    return fallback;
}

GfxVendor FallbackFor(GfxVendor selector) {
    for (const Fallback& f : kFallbacks) {
        if (f.from == selector) return f.to;
    }
    return GFX_AUTO;
}

AdapterResult InitGraphicsAdapter(std::span<const GfxCandidate> candidates, GfxVendor selector,
                                  uint32_t* portSetting, std::wstring& output, GfxLib*& activeGfx,
                                  int32_t probeMode, uint8_t ddcAddress,
                                  std::span<const GfxVendor> autoOrder) {
    output = L"Graphics adapter initialization:\r\n";
    const bool autoMode = selector == GFX_AUTO;
    // A named vendor becomes a list of one, so both modes share the loop below.
    std::vector<GfxVendor> order{selector};
    if (autoMode) {
        output += L"Auto scan graphics adapter...\r\n";
        order.assign(autoOrder.begin(), autoOrder.end());
    }

    AdapterResult result = ADAPTER_INIT_FAILED;
    GfxLib* firstInitialised = nullptr;
    for (const GfxVendor index : order) {
        GfxLib* backend = FindCandidate(candidates, index);
        // The kernel's backend is an extra of the command line on Linux.
        if (backend == nullptr && autoMode && index == GFX_LINUX) continue;
        activeGfx = backend;
        // Ends the whole selection, in auto mode too, and leaves activeGfx null.
        if (backend == nullptr) {
            output += fmt::format(L"  No available declaration for Gfx LIB! ({})\r\n",
                                  static_cast<int32_t>(index));
            return ADAPTER_NO_BACKEND;
        }

        GfxStatus initStatus = backend->Init();
        output += L"  " + backend->vendorName;
        for (const Fallback& f : kFallbacks) {
            GfxLib* other = f.from == index ? FindCandidate(candidates, f.to) : nullptr;
            if (initStatus == GFX_OK || other == nullptr) continue;
            // The error text must be taken before backend is switched to the fallback.
            output += L": " + backend->GetErrorText() + L"\r\n" + f.note;
            activeGfx = backend = other;
            initStatus = backend->Init();
            output += L"  " + backend->vendorName;
        }
        if (initStatus != GFX_OK) {
            output += L": " + backend->GetErrorText() + L"\r\n";
            result = ADAPTER_INIT_FAILED;
            // A named backend that failed stays in activeGfx; auto mode clears it and moves on.
            if (!autoMode) return result;
            activeGfx = nullptr;
            continue;
        }
        if (firstInitialised == nullptr) firstInitialised = backend;

        std::wstring scanText;
        // The scan's text is held back so that the adapter's name and driver version come before
        // it in the report.
        const GfxStatus scanStatus =
            backend->ScanPorts(probeMode, portSetting, ddcAddress, scanText);
        if (!backend->adapterName.empty()) {
            output += L" [" + backend->adapterName;
            if (!backend->driverVersion.empty()) {
                output += L"  Driver ver: " + backend->driverVersion;
            }
            output += L"]: ";
        } else {
            output += L": ";
        }
        output += L"Init done\r\n";
        output += scanText;

        if (scanStatus == GFX_OK) return ADAPTER_CONNECTED;
        // The backend did start, so it stays active until auto mode reaches the next candidate.
        result = ADAPTER_PORT_NOT_FOUND;
        if (!autoMode) return result;
    }
    // Auto mode: a last candidate that failed to start leaves the first one
    // that did start, so the program keeps a usable backend.
    if (result == ADAPTER_INIT_FAILED) activeGfx = firstInitialised;
    return result;
}

}  // namespace sorv
