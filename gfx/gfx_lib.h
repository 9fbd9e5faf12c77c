#pragma once

#include <cstdint>
#include <string>

namespace sorv {

// Status of every graphics access operation.
enum GfxStatus : int32_t {
    GFX_OK = 0,
    GFX_NOT_AVAILABLE = 2,
    GFX_BAD_ARGUMENT = 3,
    GFX_BAD_MODE = 4,
    GFX_NOT_FOUND = 5,
    GFX_DRIVER_ERROR = 6,
    GFX_BAD_REPLY = 7,
};

// Vendor selector from the settings. The values past GFX_INTEL never come
// from the settings: the command line asks for those backends by name.
enum GfxVendor : int32_t {
    GFX_AUTO = 0,
    GFX_NVIDIA = 1,
    GFX_AMD = 2,
    GFX_INTEL = 3,
    GFX_SIMULATOR = 4,
    GFX_LINUX = 5,
    GFX_REPLAY = 6,      // a recorded trace served back
    GFX_INTEL_IGCL = 7,  // Intel over its Graphics Control Library
};

// The graphics access interface: one backend per vendor driver. Backends are
// owned by the program (one static instance each) and only borrowed through
// this interface, never deleted through it.
class GfxLib {
  public:
    virtual void SetPort(uint32_t portId) = 0;
    virtual GfxStatus Init() = 0;
    virtual void Uninit() = 0;
    // mode 1 probes over DDC at ddcAddress, mode 2 by DPCD branch ID. The
    // output is cleared, then receives one line per port examined.
    virtual GfxStatus ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                                std::wstring& output) = 0;
    virtual uint16_t GetMaxReplySize() = 0;
    virtual GfxStatus DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) = 0;
    virtual GfxStatus DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) = 0;
    virtual GfxStatus NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) = 0;
    virtual GfxStatus NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) = 0;
    virtual void ClearError() = 0;
    virtual int32_t GetErrorCode() = 0;
    virtual std::wstring GetErrorText() = 0;

    std::wstring vendorName;
    std::wstring adapterName;
    std::wstring driverVersion;
    std::wstring portType;
    std::wstring portStatus;

    // What a backend's own probe talks through: the backend itself, or a
    // wrapper over it that watches the traffic (set by the wrapper).
    GfxLib* probeVia = nullptr;

  protected:
    GfxLib() = default;
    GfxLib(const GfxLib&) = default;
    GfxLib& operator=(const GfxLib&) = default;
    ~GfxLib() = default;
};

}  // namespace sorv
