/*
 * Carries the engine's register traffic with the chip. Read and Write are the gate to the backend:
 * they turn a requested stop or a missing backend into GFX_NOT_AVAILABLE. Poll repeats Read until
 * an awaited value appears, and the handshakes write a sink mode request or wait for a state on
 * top of it. Failures are recorded at the lowest level that sees them, and since RecordError keeps
 * the first one, a later and more general error does not replace the cause.
 */
#include "engine/dpcd.h"
#include "engine/isp_engine.h"
#include "platform/clock.h"

namespace sorv {

namespace {

constexpr wchar_t kSinkModeReadFailed[] = L"Failed to read DPCD sink mode reg!";
constexpr wchar_t kCmdStatusReadFailed[] = L"Failed to read DPCD cmd status reg!";
constexpr wchar_t kSinkModeWriteFailed[] = L"Failed to write DPCD sink mode reg!";

}  // namespace

// The handshakes of the command channel.
namespace poll {
constexpr IspEngine::PollRule kCmdbReady{dpcd::kSinkMode, 100, 2, true, false, true};
constexpr IspEngine::PollRule kCodeLoading{dpcd::kSinkMode, 100, 2, true, false, true};
constexpr IspEngine::PollRule kDriverReady{dpcd::kSinkMode, 200, 10, false, true, true};
}  // namespace poll

// Not a plain query: when a stop is pending it also records the interruption, which later tells a
// stopped run from a failed one.
bool IspEngine::Stopped() {
    if (!stopRequested.load()) return false;
    RecordError(kErrorInterrupted, kInterruptedText);
    return true;
}

void IspEngine::Pause(uint16_t ms) {
    DelayMs(*clock, ms, &stopRequested);
}

GfxStatus IspEngine::Read(uint32_t address, uint8_t* buffer, int32_t length) {
    if (Stopped()) return GFX_NOT_AVAILABLE;
    return gfx != nullptr ? gfx->NativeAuxRead(address, buffer, length) : GFX_NOT_AVAILABLE;
}

// With stoppable false the write goes out even after a stop, so the chip can still be told how
// things ended, as SignalIspFailure does.
GfxStatus IspEngine::Write(uint32_t address, const uint8_t* data, int32_t length, bool stoppable) {
    if (stoppable && Stopped()) return GFX_NOT_AVAILABLE;
    return gfx != nullptr ? gfx->NativeAuxWrite(address, data, length) : GFX_NOT_AVAILABLE;
}

// Without a match the last read decides the outcome: if it failed the result is FailedRead, but a
// failed read followed by a good one with an unawaited value is TimedOut.
IspEngine::PollResult IspEngine::Poll(const PollRule& rule,
                                      std::initializer_list<uint8_t> awaited) {
    GfxStatus status = GFX_OK;
    for (int read = 0; read < rule.maxReads; ++read) {
        if (Stopped()) return {PollEnd::FailedRead, 0, GFX_NOT_AVAILABLE};
        if (rule.pauseBeforeRead) Pause(rule.pauseMs);
        uint8_t value = 0;
        status = Read(rule.reg, &value, 1);
        if (status != GFX_OK) {
            if (rule.recordFailedRead) {
                RecordError(status, rule.reg == dpcd::kSinkMode ? kSinkModeReadFailed
                                                                : kCmdStatusReadFailed);
            }
            // Rules that do not stop here treat a failed read as one used-up attempt and go on.
            if (rule.stopOnFailedRead) return {PollEnd::FailedRead, 0, status};
        } else {
            for (const uint8_t a : awaited) {
                if (value == a) return {PollEnd::Matched, value, GFX_OK};
            }
        }
        if (!rule.pauseBeforeRead) Pause(rule.pauseMs);
    }
    if (status != GFX_OK) return {PollEnd::FailedRead, 0, status};
    return {PollEnd::TimedOut, 0, GFX_OK};
}

GfxStatus IspEngine::WriteSinkMode(uint8_t value, bool stoppable) {
    const GfxStatus status = Write(dpcd::kSinkMode, &value, 1, stoppable);
    if (status != GFX_OK) RecordError(status, kSinkModeWriteFailed);
    return status;
}

GfxStatus IspEngine::ReadSinkMode(uint8_t& value) {
    value = 0;
    const GfxStatus status = Read(dpcd::kSinkMode, &value, 1);
    if (status != GFX_OK) RecordError(status, kSinkModeReadFailed);
    return status;
}

GfxStatus IspEngine::SignalIspFailure() {
    const uint8_t value = dpcd::kCmdIspFailed;
    const GfxStatus status = Write(dpcd::kCmdStatus, &value, 1, false);
    if (status != GFX_OK) RecordError(status, L"Failed to write DPCD cmd status reg!");
    return status;
}

bool IspEngine::WaitCmdbInfoReady() {
    if (WriteSinkMode(dpcd::kSinkCmdbRequest) != GFX_OK) return false;
    // The no-CMDB answer is awaited too, so it ends the polling at once; it then takes the same
    // failing path as a time-out.
    const PollResult r = Poll(poll::kCmdbReady, {dpcd::kSinkCmdbReady, dpcd::kSinkNoCmdb});
    if (r.end == PollEnd::FailedRead) return false;
    if (r.end == PollEnd::Matched && r.value == dpcd::kSinkCmdbReady) return true;
    RecordError(GFX_BAD_REPLY, L"Waiting for CMDB info ready timed out!");
    return false;
}

bool IspEngine::EnableCodeLoadingMode() {
    if (WriteSinkMode(dpcd::kSinkCodeLoading) != GFX_OK) return false;
    return Poll(poll::kCodeLoading, {dpcd::kSinkCodeLoadingReady}).end == PollEnd::Matched;
}

bool IspEngine::WaitIspDriverReady() {
    // Zeroed first because ReadFlashInfo keeps the old word when a read fails, and values from an
    // earlier driver start would otherwise survive.
    flashId = flashSizeKb = eraseTimeHint = 0;
    const PollResult r = Poll(poll::kDriverReady, {dpcd::kSinkDriverRunning});
    if (r.end == PollEnd::Matched) {
        ReadFlashInfo();
        return true;
    }
    // Only the time-out is recorded here; failed reads are left to Poll and its rule.
    if (r.end == PollEnd::TimedOut) {
        RecordError(GFX_BAD_REPLY, L"Waiting for ISP driver ready timed out!");
    }
    return false;
}

void IspEngine::ReadFlashInfo() {
    // The statuses are not looked at: a failed read leaves the word as it was.
    const auto readWord = [this](uint32_t address, uint16_t& word) {
        // The buffer starts out with the current word, low byte first, so an untouched buffer
        // gives the same word back: 0x1234 goes in as 0x34, 0x12 and comes out as 0x1234.
        uint8_t b[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
        Read(address, b, 2);
        word = static_cast<uint16_t>(b[0] | b[1] << 8);
    };
    readWord(dpcd::kFlashId, flashId);
    readWord(dpcd::kFlashSizeKb, flashSizeKb);
    readWord(dpcd::kEraseTimeHint, eraseTimeHint);
}

}  // namespace sorv
