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

}  // namespace

AdapterResult InitGraphicsAdapter(std::span<const GfxCandidate> candidates, GfxVendor selector,
                                  uint32_t* portSetting, std::wstring& output, GfxLib*& activeGfx,
                                  int32_t probeMode, uint8_t ddcAddress) {
    output = L"Graphics adapter initialization:\r\n";
    const bool autoMode = selector == GFX_AUTO;
    std::vector<GfxVendor> order{selector};
    if (autoMode) {
        output += L"Auto scan graphics adapter...\r\n";
        order.assign(std::begin(kAutoScanOrder), std::end(kAutoScanOrder));
    }

    AdapterResult result = ADAPTER_INIT_FAILED;
    GfxLib* firstInitialised = nullptr;
    for (const GfxVendor index : order) {
        GfxLib* backend = FindCandidate(candidates, index);
        // The kernel's backend is an extra of the command line on Linux.
        if (backend == nullptr && autoMode && index == GFX_LINUX) continue;
        activeGfx = backend;
        if (backend == nullptr) {
            output += fmt::format(L"  No available declaration for Gfx LIB! ({})\r\n",
                                  static_cast<int32_t>(index));
            return ADAPTER_NO_BACKEND;
        }

        const GfxStatus initStatus = backend->Init();
        output += L"  " + backend->vendorName;
        if (initStatus != GFX_OK) {
            output += L": " + backend->GetErrorText() + L"\r\n";
            result = ADAPTER_INIT_FAILED;
            if (!autoMode) return result;
            activeGfx = nullptr;
            continue;
        }
        if (firstInitialised == nullptr) firstInitialised = backend;

        std::wstring scanText;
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
        result = ADAPTER_PORT_NOT_FOUND;
        if (!autoMode) return result;
    }
    // Auto mode: a last candidate that failed to start leaves the first one
    // that did start, so the program keeps a usable backend.
    if (result == ADAPTER_INIT_FAILED) activeGfx = firstInitialised;
    return result;
}

}  // namespace sorv
