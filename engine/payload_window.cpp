#include <fmt/xchar.h>

#include <algorithm>

#include "engine/dpcd.h"
#include "engine/isp_engine.h"
#include "gfx/aux_pieces.h"
#include "platform/clock.h"

namespace sorv {
namespace {

// The acknowledgement of each full 32 KB window on the command status register.
constexpr IspEngine::PollRule kWindowReceived{dpcd::kCmdStatus, 800, 2, true, true, false};
// At most 60 x 50 ms = 3 s of pauses; unlike the poll above, a failed read does not end it.
constexpr IspEngine::PollRule kWindowProcessed{dpcd::kCmdStatus, 60, 50, true, false, false};
constexpr uint16_t kProcessingWaitMs = 200;

// A transfer that stops after exactly this many bytes means the chip did not
// take the payload's header.
constexpr uint32_t kRejectedHeaderBytes = 48;

}  // namespace

// The result of one window poll; "stage" names it in the recorded texts.
uint8_t IspEngine::WindowPollResult(const PollResult& r, uint8_t chunk, const wchar_t* stage) {
    if (r.end == PollEnd::FailedRead) {
        RecordError(r.status,
                    fmt::format(L"Failed to read DPCD cmd status for chunk# {} {}!", chunk, stage));
        return kPayloadTransferFailed;
    }
    if (r.end == PollEnd::TimedOut) {
        RecordError(GFX_BAD_REPLY, fmt::format(L"Checking chunk# {} {} timed out!", chunk, stage));
        return kPayloadTimedOut;
    }
    return kPayloadOk;
}

uint8_t IspEngine::AwaitWindowAck(uint8_t chunk) {
    // The chip may have passed "received" before the first read, so "processed" is accepted too
    // and then skips the 200 ms pause.
    const PollResult received =
        Poll(kWindowReceived, {dpcd::kCmdWindowReceived, dpcd::kCmdWindowProcessed});
    if (const uint8_t r = WindowPollResult(received, chunk, L"received"); r != kPayloadOk) return r;
    if (received.value == dpcd::kCmdWindowReceived) Pause(kProcessingWaitMs);
    return WindowPollResult(Poll(kWindowProcessed, {dpcd::kCmdWindowProcessed}), chunk,
                            L"processed");
}

uint8_t IspEngine::SendPayload(const uint8_t* data, uint32_t length) {
    uint32_t address = dpcd::kPayloadWindow;
    uint8_t windowCounter = 0;
    uint32_t remaining = length;
    uint8_t result = kPayloadOk;
    while (remaining > 0) {
        const auto n = std::min<uint32_t>(kAuxPieceSize, remaining);
        const GfxStatus status = Write(address, data, static_cast<int32_t>(n));
        if (status != GFX_OK) {
            RecordError(status,
                        fmt::format(L"Failed to send payload on AUX write {}", bytesSent.load()));
            result = kPayloadTransferFailed;
            break;
        }
        data += n;
        address += n;
        bytesSent += n;
        MarkProgress();
        remaining -= n;
        if (address == dpcd::kPayloadWindowEnd) {
            ++windowCounter;
            address = dpcd::kPayloadWindow;
            result = AwaitWindowAck(static_cast<uint8_t>(windowCounter - 1));
            if (result != kPayloadOk) break;
        }
    }
    if (length - remaining == kRejectedHeaderBytes) {
        RecordError(GFX_BAD_REPLY, L"Payload header not correct!");
        result = kPayloadHeaderRejected;
    }
    return result;
}

}  // namespace sorv
