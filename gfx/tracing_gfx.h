#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gfx/gfx_lib.h"
#include "gfx/trace_format.h"

namespace sorv {

class Clock;

// Passes every operation to a backend and reports its start, its scans and
// each AUX operation to a sink, for support traces and replay. Borrows the
// backend; name is the backend's as the command line gives it.
class TracingGfx final : public GfxLib {
  public:
    using Sink = std::function<void(const AuxTrace&)>;
    TracingGfx(GfxLib& inner, Clock& clock, std::string name, Sink sink);
    ~TracingGfx();
    TracingGfx(const TracingGfx&) = delete;
    TracingGfx& operator=(const TracingGfx&) = delete;

    GfxLib& Inner() { return inner_; }
    void SetPort(uint32_t portId) override { inner_.SetPort(portId); }
    GfxStatus Init() override;
    void Uninit() override { inner_.Uninit(); }
    GfxStatus ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                        std::wstring& output) override;
    uint16_t GetMaxReplySize() override { return inner_.GetMaxReplySize(); }
    GfxStatus DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) override;
    GfxStatus DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) override;
    GfxStatus NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) override;
    GfxStatus NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) override;
    void ClearError() override { inner_.ClearError(); }
    int32_t GetErrorCode() override { return inner_.GetErrorCode(); }
    std::wstring GetErrorText() override { return inner_.GetErrorText(); }

  private:
    void CopyTexts();
    double NowMs() const;
    void Report(const char* kind, uint32_t address, const uint8_t* bytes, int32_t length,
                GfxStatus status);
    void ReportEvent(const std::string& line);

    GfxLib& inner_;
    // The backend held an error before the transfer being reported.
    bool heldBefore_ = false;
    Clock& clock_;
    std::string name_;
    Sink sink_;
};

// The backend under a tracer, or the backend itself.
inline GfxLib& Untraced(GfxLib& gfx) {
    auto* tracer = dynamic_cast<TracingGfx*>(&gfx);
    return tracer != nullptr ? tracer->Inner() : gfx;
}

}  // namespace sorv
