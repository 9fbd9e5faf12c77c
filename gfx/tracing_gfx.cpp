/*
 * Forwards starts, scans and AUX transfers to the wrapped backend, then tells the sink how each
 * went; the caller gets the backend's status unchanged. Starts and scans go out as finished lines
 * through ReportEvent, transfers as fields through Report. The four transfer methods share
 * heldBefore_, which must be set before the forwarded call, because Report reads the backend's
 * error only afterwards.
 */
#include "gfx/tracing_gfx.h"

#include "gfx/gfx_error.h"
#include "platform/clock.h"

namespace sorv {

TracingGfx::TracingGfx(GfxLib& inner, Clock& clock, std::string name, Sink sink)
    : inner_(inner), clock_(clock), name_(std::move(name)), sink_(std::move(sink)) {
    CopyTexts();
    // The backend now holds a pointer to this object, and the destructor reaches into the backend
    // to take it back, so the backend must outlive the tracer.
    inner_.probeVia = this;
}

TracingGfx::~TracingGfx() {
    // If another tracer has since put itself there, its pointer is left alone.
    if (inner_.probeVia == this) inner_.probeVia = nullptr;
}

// These are plain fields, not calls that could be forwarded, so the copies go stale unless renewed
// after each operation that may change them: Init and ScanPorts.
void TracingGfx::CopyTexts() {
    vendorName = inner_.vendorName;
    adapterName = inner_.adapterName;
    driverVersion = inner_.driverVersion;
    portType = inner_.portType;
    portStatus = inner_.portStatus;
}

double TracingGfx::NowMs() const {
    // Converting to double first keeps the multiplication from overflowing an integer: 5,000,000
    // ticks at 10,000,000 a second give 500 ms.
    return static_cast<double>(clock_.CounterNow()) * 1000.0 / clock_.CounterFrequency();
}

void TracingGfx::ReportEvent(const std::string& line) {
    sink_({NowMs(), "", 0, 0, {}, GFX_OK, 0, {}, line});
}

GfxStatus TracingGfx::Init() {
    const GfxStatus status = inner_.Init();
    CopyTexts();
    ReportEvent(TraceInitLine(NowMs(), name_, status, inner_));
    return status;
}

GfxStatus TracingGfx::ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t ddcAddress,
                                std::wstring& output) {
    // Read before the call, since the scan can overwrite the port through the same pointer.
    const uint32_t asked = portSetting != nullptr ? *portSetting : 0;
    const GfxStatus status = inner_.ScanPorts(mode, portSetting, ddcAddress, output);
    CopyTexts();
    ReportEvent(TraceScanLine(NowMs(), mode, ddcAddress, asked,
                              portSetting != nullptr ? *portSetting : 0, status, output, inner_));
    return status;
}

void TracingGfx::Report(const char* kind, uint32_t address, const uint8_t* bytes, int32_t length,
                        GfxStatus status) {
    const bool any = bytes != nullptr && length > 0;
    AuxTrace t{NowMs(),
               kind,
               address,
               length,
               any ? std::span<const uint8_t>(bytes, static_cast<size_t>(length))
                   : std::span<const uint8_t>(),
               status};
    // Declared out here because errorText is only a view of it and must stay valid until the sink
    // returns.
    std::wstring text;
    if (status != GFX_OK) {
        t.errorCode = inner_.GetErrorCode();
        text = inner_.GetErrorText();
        // A backend keeps its first error until cleared: then this text is
        // an earlier transfer's, and the record says so. A replay holds
        // that same error at this point and never serves this text.
        if (heldBefore_) text = L"[held from an earlier transfer] " + text;
        t.errorText = text;
    }
    sink_(t);
}

GfxStatus TracingGfx::DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) {
    heldBefore_ = inner_.GetErrorCode() != 0;
    const GfxStatus status = inner_.DdcAuxRead(ddcAddress, reply, length);
    // A reply from the wrong device is kept too: replay gives it back.
    const bool got = (status == GFX_OK || status == GFX_BAD_REPLY) && reply != nullptr &&
                     length != nullptr && *length > 0 && *length <= kMaxDdcReplySize;
    // The length reported is that of the reply received, or 0 when there is none to keep.
    Report("ddc-read", ddcAddress, got ? reply : nullptr, got ? *length : 0, status);
    return status;
}

GfxStatus TracingGfx::DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) {
    heldBefore_ = inner_.GetErrorCode() != 0;
    const GfxStatus status = inner_.DdcAuxWrite(ddcAddress, data, length);
    Report("ddc-write", ddcAddress, data, length, status);
    return status;
}

GfxStatus TracingGfx::NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) {
    heldBefore_ = inner_.GetErrorCode() != 0;
    const GfxStatus status = inner_.NativeAuxRead(address, buffer, length);
    // A failed read passes no bytes, as the buffer's content means nothing then, but still reports
    // the length asked for.
    Report("native-read", address, status == GFX_OK ? buffer : nullptr, length, status);
    return status;
}

GfxStatus TracingGfx::NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) {
    heldBefore_ = inner_.GetErrorCode() != 0;
    const GfxStatus status = inner_.NativeAuxWrite(address, data, length);
    Report("native-write", address, data, length, status);
    return status;
}

}  // namespace sorv
