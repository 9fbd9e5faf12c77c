#pragma once

#include <span>
#include <string>
#include <vector>

#include "gfx/gfx_lib.h"

namespace sorv {

enum ProbeMode : int32_t {
    PROBE_DDC = 1,
    PROBE_BRANCH_ID = 2,
};

// One backend the selection can bring up, under the selector that names it.
// The program owns the backend; the table only borrows it.
struct GfxCandidate {
    GfxVendor selector;
    const char* name;  // as the command line names it
    GfxLib* backend;
};

// Backends tried, in this order, when the settings name no vendor: the
// vendors' libraries on Windows. On Linux those cannot exist: only the
// kernel's own DP AUX devices are tried.
inline constexpr GfxVendor kVendorAutoScanOrder[] = {GFX_NVIDIA, GFX_AMD, GFX_INTEL};
#ifdef _WIN32
inline constexpr std::span<const GfxVendor> kAutoScanOrder = kVendorAutoScanOrder;
#else
inline constexpr GfxVendor kLinuxAutoScanOrder[] = {GFX_LINUX};
inline constexpr std::span<const GfxVendor> kAutoScanOrder = kLinuxAutoScanOrder;
#endif

enum AdapterResult : int32_t {
    ADAPTER_CONNECTED = 0,
    ADAPTER_PORT_NOT_FOUND = 1,
    ADAPTER_INIT_FAILED = 2,
    ADAPTER_NO_BACKEND = 3,
};

// The backend a vendor's backend gives way to when it cannot start (Intel's
// COM path to its Graphics Control Library); GFX_AUTO for none.
GfxVendor FallbackFor(GfxVendor selector);
// Which candidate a backend is, or fallback when it is none of them.
GfxVendor SelectorOf(const std::vector<GfxCandidate>& candidates, const GfxLib* backend,
                     GfxVendor fallback);

// Brings up the backend the selector names (or, for GFX_AUTO, each in
// kAutoScanOrder until one finds the chip) and scans its ports. The output is
// replaced by the selection's report; a backend that cannot start is
// replaced by its fallback, and the report says so; activeGfx receives the backend left
// selected, or null. Ports are probed by branch ID unless a caller asks for
// the DDC probe at a DDC address.
AdapterResult InitGraphicsAdapter(std::span<const GfxCandidate> candidates, GfxVendor selector,
                                  uint32_t* portSetting, std::wstring& output, GfxLib*& activeGfx,
                                  int32_t probeMode = PROBE_BRANCH_ID, uint8_t ddcAddress = 0,
                                  std::span<const GfxVendor> autoOrder = kAutoScanOrder);

}  // namespace sorv
