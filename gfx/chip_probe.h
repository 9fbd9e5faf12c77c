#pragma once

#include <cstdint>

#include "gfx/gfx_error.h"
#include "gfx/gfx_lib.h"

namespace sorv {

class Clock;

// Where the backends' probes differ (DDC mode only; waits are sleeps in ms).
struct ProbeTraits {
    uint32_t waitBeforeRequest;
    uint32_t waitAfterRequest;
    int maxReads;
    uint32_t waitAfterFailedRead;
    bool nullReplyTest;  // a short reply is first checked for the null reply
    uint32_t waitAfterShortReply;
    uint32_t waitAfterFullReply;  // before leaving the read loop
    bool passLastReadStatus;      // attempts used up: the last read's status, else 7
    bool wrongLengthText;         // "Wrong reply length!" for a short or long reply
    bool separateNoAckText;       // byte 7 tested first, then "No ACK!" for byte 6
    GfxStatus badModeStatus;      // for a mode other than 1 or 2
};

//                                  before after reads failed null  short full  last  length noack
//                                  badMode
inline constexpr ProbeTraits kIntelProbe{0, 40,    20,    0,     true,         30,
                                         0, false, false, false, GFX_BAD_REPLY};
inline constexpr ProbeTraits kNvidiaProbe{10, 40,   10,   10,   false,       10,
                                          10, true, true, true, GFX_BAD_MODE};
inline constexpr ProbeTraits kAmdProbe{0, 40,    20,    0,     true,         30,
                                       0, false, false, false, GFX_BAD_REPLY};
// The simulator probes as the Intel backend does.
inline constexpr ProbeTraits kSimulatorProbe = kIntelProbe;

// The DDC/CI probe request for a DDC address: bytes 0..6 and the checksum.
inline constexpr uint8_t kProbeRequest[7] = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A};
inline constexpr uint32_t kProbeRequestLength = 8;
inline constexpr uint32_t kProbeReplyLength = 8;
inline constexpr uint8_t kProbeAck = 0x0C;

// Asks the chip on the backend's current port to answer: over DDC at
// ddcAddress (PROBE_DDC) or by the DPCD branch ID (PROBE_BRANCH_ID). 0 when
// it answered; a failed access's status unchanged; 5 for a branch ID that
// does not match; 7 for a bad reply. Texts go to the backend's error state
// with code 0.
GfxStatus ProbeChip(GfxLib& backend, GfxErrorState& error, Clock& clock, const ProbeTraits& traits,
                    int32_t mode, uint8_t ddcAddress);

}  // namespace sorv
