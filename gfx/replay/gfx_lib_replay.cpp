#include "gfx/replay/gfx_lib_replay.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/clock.h"
#include "platform/utf8.h"

namespace sorv {
namespace {

// The replay's own error code, outside every driver's: the run left the
// recording.
constexpr int32_t kReplayMismatch = 0x5250;

// The failure signal a failed run always tries to send (0x55 to 0x50E).
constexpr uint32_t kCmdStatus = 0x50E;
constexpr uint8_t kIspFailed = 0x55;

// Start and scan records have no request to show. The others use the same DescribeRequest as the
// run's own request, so both halves of a mismatch message read alike.
std::string Describe(const TraceRecord& r) {
    if (r.kind == "init" || r.kind == "scan") return r.kind;
    const bool showBytes = r.kind.ends_with("write") || r.kind == "ddc-read";
    return DescribeRequest(r.kind, r.address, r.length, r.bytes.data(),
                           showBytes ? r.bytes.size() : 0);
}

}  // namespace

GfxLibReplay::GfxLibReplay(Clock& clock, RecordedTrace trace, std::unique_ptr<TraceLines> lines)
    : clock_(clock), trace_(std::move(trace)), records_(std::move(lines)) {
    // Served from the driven backend's first start on: under auto the
    // backends tried before it are passed over.
    next_ = trace_.firstServed;
    // Stands until Init puts in the recorded vendor.
    vendorName = L"Replay";
}

// Null past the end of the trace. Callers must ask for next_ or later, since everything before it
// is let go here.
const TraceRecord* GfxLibReplay::Record(size_t i) {
    // What was served is not asked for again.
    records_.LetGoBefore(next_);
    return records_.At(i);
}

// The first served record ties the recorded time to the clock. If it was at 200 ms, one at 350 ms
// is due 150 ms after the start: 1,500,000 ticks at 10 MHz. Measuring from the start keeps small
// delays from adding up.
void GfxLibReplay::FollowTime(const TraceRecord& r) {
    if (!timeSet_) {
        timeSet_ = true;
        recordedStartMs_ = r.timeMs;
        replayStart_ = clock_.CounterNow();
    }
    // A record dated before the first one is due at once.
    const double ms = std::max(0.0, r.timeMs - recordedStartMs_);
    const int64_t target =
        replayStart_ +
        static_cast<int64_t>(ms * static_cast<double>(clock_.CounterFrequency()) / 1000.0);
    // A run that is already late is not held up further.
    if (clock_.CounterNow() < target) clock_.PassUs(0, target);
}

// Recorded failures are replayed too, with their code and text. A record without an adapter or
// driver name leaves the earlier one standing.
GfxStatus GfxLibReplay::Served(const TraceRecord& r) {
    FollowTime(r);
    if (!r.adapter.empty()) adapterName = r.adapter;
    if (!r.driver.empty()) driverVersion = r.driver;
    if (r.status != GFX_OK) RecordGfxError(error_, r.errorCode, r.errorText);
    return r.status;
}

const TraceRecord* GfxLibReplay::Next(const char* kind, uint32_t address, int32_t length,
                                      const uint8_t* bytes, size_t count) {
    const std::string asked = DescribeRequest(kind, address, length, bytes, count);
    if (!mismatch_.empty()) {
        // Off the recording, the failure signal is still let through.
        if (std::strcmp(kind, "native-write") == 0 && address == kCmdStatus && count == 1 &&
            bytes[0] == kIspFailed) {
            failureSignalSent_ = true;
        }
        return nullptr;
    }
    const TraceRecord* at = Record(next_);
    if (at == nullptr) {
        mismatch_ = fmt::format("the trace ends at line {}; the run asked {}",
                                trace_.lastLine == 0 ? 1 : trace_.lastLine, asked);
        return nullptr;
    }
    const TraceRecord& r = *at;
    const bool ddcRead = r.kind == "ddc-read";
    const bool same = r.kind == kind && r.address == address && (ddcRead || r.length == length) &&
                      (!r.kind.ends_with("write") ||
                       (r.bytes.size() == count &&
                        (count == 0 || std::memcmp(r.bytes.data(), bytes, count) == 0)));
    if (!same) {
        mismatch_ = fmt::format("line {} records {}; the run asked {}", r.line, Describe(r), asked);
        return nullptr;
    }
    ++next_;
    if (r.kind.ends_with("write")) wrote_ = true;
    return &r;
}

GfxStatus GfxLibReplay::Init() {
    const TraceRecord* at = Record(next_);
    // A failed start leaves next_ and mismatch_ alone.
    if (at == nullptr || at->kind != "init") {
        RecordGfxError(error_, kReplayMismatch,
                       at == nullptr
                           ? std::wstring(L"Replay: the trace has no backend start left")
                           : FromUtf8(fmt::format("Replay: line {} records {}, the run starts "
                                                  "the backend",
                                                  at->line, Describe(*at))));
        return GFX_DRIVER_ERROR;
    }
    ++next_;
    const TraceRecord& r = *at;
    vendorName = L"Replay of " + r.vendor;
    maxReply_ = r.maxReply;
    return Served(r);
}

std::vector<uint32_t> GfxLibReplay::FoundPorts() const {
    // Port 0 in the trace means that no port was found.
    if (trace_.port == 0) return {};
    return {trace_.port};
}

GfxStatus GfxLibReplay::ScanPorts(int32_t mode, uint32_t* portSetting, uint8_t,
                                  std::wstring& output) {
    output.clear();
    // The recorded backend's probes lead up to the scan's result.
    size_t scan = next_;
    const TraceRecord* found = Record(scan);
    // Stops at another backend start, so a scan belonging to a later start is never taken. next_
    // doesn't move during the search, which keeps the skipped records available for the message
    // below.
    while (found != nullptr && found->kind != "scan" && found->kind != "init")
        found = Record(++scan);
    if (found == nullptr || found->kind != "scan") {
        const TraceRecord* from = Record(next_);
        mismatch_ = fmt::format("the run scans, but the trace holds no scan after line {}",
                                from != nullptr ? from->line : 1);
    } else if (found->mode != mode) {
        mismatch_ = fmt::format("line {} records a scan in probe mode {}; the run scans in mode {}",
                                found->line, found->mode, mode);
    }
    // Also catches a mismatch from an earlier request, even if a fitting scan was found.
    if (!mismatch_.empty()) {
        RecordGfxError(error_, kReplayMismatch, FromUtf8(fmt::format("Replay: {}", mismatch_)));
        return GFX_DRIVER_ERROR;
    }
    const TraceRecord& r = *found;
    // Skips the probes along with the scan, so the next request is compared with what followed it.
    next_ = scan + 1;
    if (portSetting != nullptr) *portSetting = r.port;
    output = r.output;
    portType = r.portType;
    portStatus = r.portStatus;
    return Served(r);
}

GfxStatus GfxLibReplay::DdcAuxRead(uint8_t ddcAddress, uint8_t* reply, int32_t* length) {
    if (reply == nullptr || length == nullptr) return GFX_BAD_ARGUMENT;
    const TraceRecord* r = Next("ddc-read", ddcAddress, 0, nullptr, 0);
    if (r == nullptr) {
        RecordGfxError(error_, kReplayMismatch, FromUtf8(fmt::format("Replay: {}", mismatch_)));
        return GFX_DRIVER_ERROR;
    }
    // Copied whatever the recorded status, unlike a native read. The caller's buffer must hold
    // maxReply_ bytes; an empty record leaves both reply and length untouched.
    if (!r->bytes.empty()) {
        const size_t n = std::min<size_t>(r->bytes.size(), maxReply_);
        std::memcpy(reply, r->bytes.data(), n);
        *length = static_cast<int32_t>(n);
    }
    return Served(*r);
}

GfxStatus GfxLibReplay::DdcAuxWrite(uint8_t ddcAddress, const uint8_t* data, int32_t length) {
    if (data == nullptr || length < 0) return GFX_BAD_ARGUMENT;
    const TraceRecord* r = Next("ddc-write", ddcAddress, length, data, static_cast<size_t>(length));
    if (r == nullptr) {
        RecordGfxError(error_, kReplayMismatch, FromUtf8(fmt::format("Replay: {}", mismatch_)));
        return GFX_DRIVER_ERROR;
    }
    return Served(*r);
}

GfxStatus GfxLibReplay::NativeAuxRead(uint32_t address, uint8_t* buffer, int32_t length) {
    if (buffer == nullptr || length < 0) return GFX_BAD_ARGUMENT;
    const TraceRecord* r = Next("native-read", address, length, nullptr, 0);
    if (r == nullptr) {
        RecordGfxError(error_, kReplayMismatch, FromUtf8(fmt::format("Replay: {}", mismatch_)));
        return GFX_DRIVER_ERROR;
    }
    // A failed read leaves the buffer as it was.
    if (r->status == GFX_OK)
        std::memcpy(buffer, r->bytes.data(), std::min<size_t>(r->bytes.size(), length));
    return Served(*r);
}

GfxStatus GfxLibReplay::NativeAuxWrite(uint32_t address, const uint8_t* data, int32_t length) {
    if (data == nullptr || length < 0) return GFX_BAD_ARGUMENT;
    const TraceRecord* r = Next("native-write", address, length, data, static_cast<size_t>(length));
    if (r == nullptr) {
        // Off the recording, writes to this address report success once the failure byte has been
        // seen, so the failing run can finish its signal.
        if (failureSignalSent_ && address == kCmdStatus) return GFX_OK;
        RecordGfxError(error_, kReplayMismatch, FromUtf8(fmt::format("Replay: {}", mismatch_)));
        return GFX_DRIVER_ERROR;
    }
    return Served(*r);
}

std::string GfxLibReplay::Summary() {
    const size_t total = trace_.records;
    if (mismatch_.empty()) {
        const TraceRecord* left = next_ < total ? Record(next_) : nullptr;
        return left == nullptr ? fmt::format("Replay: every record served ({} records)", total)
                               : fmt::format(
                                     "Replay: the run ended before line {}, where the recorded run "
                                     "went on",
                                     left->line);
    }
    // The failure signal is news only for a run that wrote to the chip.
    if (!wrote_) return fmt::format("Replay: the run left the recording: {}", mismatch_);
    return fmt::format("Replay: the run left the recording: {}; the failure signal {}", mismatch_,
                       failureSignalSent_ ? "was sent after it" : "was not sent after it");
}

}  // namespace sorv
