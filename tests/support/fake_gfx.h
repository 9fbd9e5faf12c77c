/*
 * Plays a graphics backend with scripted answers, so that code choosing between backends can be
 * tested without a driver. A test fills in Behaviour, hands the object to the code under test,
 * then reads the public counters and the recorded scan arguments. The AUX and DDC transfers all
 * answer GFX_NOT_AVAILABLE, so a run cannot go past the scan.
 */
#pragma once

#include <string>
#include <vector>

#include "gfx/gfx_error.h"
#include "gfx/gfx_lib.h"

namespace sorv::test {

// A backend that only plays the selection's part: an Init that succeeds or
// fails with a text, and a scan that finds a port or not.
class FakeGfx final : public GfxLib {
  public:
    struct Behaviour {
        const wchar_t* vendor = L"Fake";
        bool initOk = true;
        const wchar_t* initError = L"driver missing";
        bool portFound = false;
        uint32_t portId = 0;
        const wchar_t* adapter = L"";
        const wchar_t* driver = L"";
        const wchar_t* scanText = L"";
    };

    explicit FakeGfx(Behaviour b) : b_(b) {}

    void SetPort(uint32_t) override {}
    GfxStatus Init() override {
        ++initCalls;
        // Set before the outcome is decided, so a backend whose Init fails still has its vendor
        // name.
        vendorName = b_.vendor;
        if (b_.initOk) return GFX_OK;
        RecordGfxError(error_, -1, b_.initError);
        return GFX_DRIVER_ERROR;
    }
    void Uninit() override {}
    GfxStatus ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                        std::wstring& output) override {
        ++scanCalls;
        scanMode = mode;
        scanDdcAddress = ddcAddress;
        // Taken before a found port overwrites the caller's value, so a test sees what was passed
        // in.
        scanPortSeen = *portSetting;
        error_.Clear();
        adapterName = b_.adapter;
        driverVersion = b_.driver;
        output = b_.scanText;
        // A scan that finds nothing still fills in the adapter, driver and text, but leaves
        // *portSetting as it came.
        if (!b_.portFound) return GFX_NOT_FOUND;
        *portSetting = b_.portId;
        return GFX_OK;
    }
    uint16_t GetMaxReplySize() override { return kMaxDdcReplySize; }
    GfxStatus DdcAuxRead(uint8_t, uint8_t*, int32_t*) override { return GFX_NOT_AVAILABLE; }
    GfxStatus DdcAuxWrite(uint8_t, const uint8_t*, int32_t) override { return GFX_NOT_AVAILABLE; }
    GfxStatus NativeAuxRead(uint32_t, uint8_t*, int32_t) override { return GFX_NOT_AVAILABLE; }
    GfxStatus NativeAuxWrite(uint32_t, const uint8_t*, int32_t) override {
        return GFX_NOT_AVAILABLE;
    }
    void ClearError() override { error_.Clear(); }
    int32_t GetErrorCode() override { return error_.errorCode; }
    std::wstring GetErrorText() override { return error_.errorText; }

    int initCalls = 0;
    int scanCalls = 0;
    int32_t scanMode = 0;
    uint8_t scanDdcAddress = 0xFF;
    uint32_t scanPortSeen = 0;

  private:
    Behaviour b_;
    GfxErrorState error_;
};

}  // namespace sorv::test
