/*
 * Asks a chip to identify itself, by a DDC request and reply or by its branch ID over native AUX.
 * The DDC path writes one request, then polls for the reply with the waits and limits of the
 * backend's traits. Texts are recorded with code 0, so they are dropped while a nonzero error is
 * held.
 */
#include "gfx/chip_probe.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/adapter_selection.h"
#include "gfx/branch_id.h"
#include "platform/clock.h"

namespace sorv {
namespace {

constexpr uint8_t kNullReplyLength = 0x80;
constexpr uint8_t kNullReplyChecksum = 0xBE;

void SleepMs(Clock& clock, uint32_t ms) {
    if (ms != 0) clock.Sleep(ms);
}

GfxStatus ProbeDdc(GfxLib& backend, GfxErrorState& error, Clock& clock, const ProbeTraits& t,
                   uint8_t ddcAddress) {
    uint8_t request[kProbeRequestLength];
    std::copy(std::begin(kProbeRequest), std::end(kProbeRequest), request);
    // For address 0x6E the last byte is 0x6E ^ 0x1F = 0x71.
    request[7] = ddcAddress ^ 0x1F;  // bytes 0..6 XOR to 0x1F

    SleepMs(clock, t.waitBeforeRequest);
    const GfxStatus written = backend.DdcAuxWrite(ddcAddress, request, kProbeRequestLength);
    if (written != GFX_OK) return written;
    SleepMs(clock, t.waitAfterRequest);

    // DdcAuxRead is not told the buffer's capacity, so the buffer must hold the largest reply the
    // backend reports.
    std::vector<uint8_t> reply(std::max<uint16_t>(backend.GetMaxReplySize(), kMaxDdcReplySize));
    int32_t length = 0;
    GfxStatus status = GFX_OK;
    // Only the read is repeated, never the request; length restarts at 0 so an earlier short reply
    // cannot pass for this one.
    for (int read = 0; read < t.maxReads; ++read) {
        length = 0;
        status = backend.DdcAuxRead(ddcAddress, reply.data(), &length);
        if (status != GFX_OK) {
            SleepMs(clock, t.waitAfterFailedRead);
            continue;
        }
        // A longer reply also ends the polling, but then fails the exact length test below.
        if (length >= static_cast<int32_t>(kProbeReplyLength)) {
            SleepMs(clock, t.waitAfterFullReply);
            break;
        }
        if (t.nullReplyTest && length == 3 && reply[1] == kNullReplyLength &&
            reply[2] == kNullReplyChecksum) {
            RecordGfxError(error, 0, L"Got NULL msg!");
            return GFX_BAD_REPLY;
        }
        SleepMs(clock, t.waitAfterShortReply);
    }

    // This is the last read's status, so failures before a successful read do not matter.
    if (status != GFX_OK) return t.passLastReadStatus ? status : GFX_BAD_REPLY;
    if (length != static_cast<int32_t>(kProbeReplyLength)) {
        if (t.wrongLengthText) RecordGfxError(error, 0, L"Wrong reply length!");
        return GFX_BAD_REPLY;
    }
    const bool ackOk = reply[6] == kProbeAck;
    // The expected byte depends on the address alone: 0x6E gives 0x6F ^ 0x19 = 0x76.
    const bool checksumOk = reply[7] == static_cast<uint8_t>((ddcAddress | 1) ^ 0x19);
    if (ackOk && checksumOk) return GFX_OK;
    RecordGfxError(error, 0, t.separateNoAckText && checksumOk ? L"No ACK!" : L"Checksum error!");
    return GFX_BAD_REPLY;
}

GfxStatus ProbeBranchId(GfxLib& backend, GfxErrorState& error) {
    uint8_t id[7] = {};
    const GfxStatus status = backend.NativeAuxRead(kBranchIdAddress, id, 6);
    if (status != GFX_OK) return status;
    if (IsIromId(id) || IsAppId(id)) return GFX_OK;
    // A leading zero byte leaves no text to quote, so it gets the other message although the read
    // itself succeeded.
    RecordGfxError(
        error, 0, id[0] != 0 ? BranchIdMismatchText(id) : L"Reading DPCD branch ID string failed!");
    return GFX_NOT_FOUND;
}

}  // namespace

GfxStatus ProbeChip(GfxLib& backend, GfxErrorState& error, Clock& clock, const ProbeTraits& traits,
                    int32_t mode, uint8_t ddcAddress) {
    if (mode == PROBE_DDC) return ProbeDdc(backend, error, clock, traits, ddcAddress);
    if (mode == PROBE_BRANCH_ID) return ProbeBranchId(backend, error);
    return traits.badModeStatus;
}

}  // namespace sorv
