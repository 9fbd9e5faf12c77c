#include "gfx/tracing_gfx.h"

#include "platform/clock.h"

namespace sorv {

TracingGfx::TracingGfx(GfxLib& inner, Clock& clock, Sink sink)
    : inner_(inner), clock_(clock), sink_(std::move(sink)) {
    CopyTexts();
    inner_.probeVia = this;
}

TracingGfx::~TracingGfx() {
    if (inner_.probeVia == this) inner_.probeVia = nullptr;
}

void TracingGfx::CopyTexts() {
    vendorName = inner_.vendorName;
    adapterName = inner_.adapterName;
    driverVersion = inner_.driverVersion;
    portType = inner_.portType;
    portStatus = inner_.portStatus;
}

GfxStatus TracingGfx::Init() {
    const GfxStatus status = inner_.Init();
    CopyTexts();
    return status;
}

GfxStatus TracingGfx::ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                                std::wstring& output) {
    const GfxStatus status = inner_.ScanPorts(mode, portSetting, ddcAddress, output);
    CopyTexts();
    return status;
}

void TracingGfx::Report(const char* kind, uint32_t address, const uint8_t* bytes, int32_t length,
                        GfxStatus status) {
    const bool any = bytes != nullptr && length > 0;
    sink_({static_cast<double>(clock_.CounterNow()) * 1000.0 / clock_.CounterFrequency(), kind,
           address, length,
           any ? std::span<const uint8_t>(bytes, static_cast<size_t>(length))
               : std::span<const uint8_t>(),
           status});
}

GfxStatus TracingGfx::DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) {
    const GfxStatus status = inner_.DdcAuxRead(ddcAddress, reply, length);
    const bool got = status == GFX_OK && length != nullptr;
    Report("ddc-read", ddcAddress, got ? reply : nullptr, got ? *length : 0, status);
    return status;
}

GfxStatus TracingGfx::DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) {
    const GfxStatus status = inner_.DdcAuxWrite(ddcAddress, data, length);
    Report("ddc-write", ddcAddress, data, length, status);
    return status;
}

GfxStatus TracingGfx::NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) {
    const GfxStatus status = inner_.NativeAuxRead(address, buffer, length);
    Report("native-read", address, status == GFX_OK ? buffer : nullptr, length, status);
    return status;
}

GfxStatus TracingGfx::NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) {
    const GfxStatus status = inner_.NativeAuxWrite(address, data, length);
    Report("native-write", address, data, length, status);
    return status;
}

}  // namespace sorv
