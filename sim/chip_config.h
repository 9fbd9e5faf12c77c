#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorv::sim {

enum class Mode { Irom, App };

// Where an earlier run left the chip when the model starts; sim/chip_states.md
// says what each state reports and does with the next run's requests.
enum class After {
    Nothing,           // a chip no update has touched
    CodeLoading,       // stopped during the ISP driver upload, no failure marker heard
    Driver,            // stopped with the ISP driver running, before the erase
    DriverHung,        // the uploaded driver never started: only a power cycle helps
    Erase,             // stopped during the flash erase
    Payload,           // stopped part way through the F/W payload (afterPercent)
    ValidationFailed,  // the whole payload arrived and was not validated
    FailureMarker,     // a failed run after the erase, its failure marker heard
    Validated,         // the payload validated, and the run never ended the update
};

// The simulated chip. Times are in milliseconds of the model's clock.
struct ChipConfig {
    Mode mode = Mode::Irom;
    uint16_t chipWord = 0x0011;       // bits 8..11 model, 12..15 variant, 0..7 cut
    uint32_t fwVersion = 0x01020300;  // App firmware 1.002.003
    bool cmdbPresent = true;
    uint8_t sinkCount = 1;  // SINK_COUNT at 0x200: 0 with nothing on the converter's output
    uint16_t cmdbVersion = 0x0105;
    uint32_t cmdbRevision = 0x020304;
    uint16_t flashId = 0x00EF;
    uint16_t flashSizeKb = 1024;
    uint16_t eraseHintMs = 1500;  // as the chip proposes it at 0x80004
    bool linkTime = true;         // each transaction takes its time on the AUX link
    // A slow or jittery link: each transaction takes this much more, and a
    // draw of up to jitterUs more from a generator seeded with jitterSeed.
    uint32_t latencyUs = 0;
    uint32_t jitterUs = 0;
    uint64_t jitterSeed = 1;
    uint32_t codeLoadingMs = 4;
    uint32_t cmdbMs = 4;
    uint32_t bootMs = 120;
    uint32_t flashInfoMs = 10;  // App mode: from 0xFE to flash information ready
    uint32_t eraseMs = 1500;
    uint32_t windowReceiveMs = 2;
    uint32_t windowProcessMs = 150;
    uint32_t validateMs = 400;
    After after = After::Nothing;
    uint32_t afterPercent = 0;  // After::Payload: how much of a flash-sized payload arrived
};

enum class AuxOp { Read, Write, Any };

// A transaction that fails or is deferred: the nth one (counted from 1)
// touching the address, or every one when nth is 0; with `every`, each
// every-th from the nth (or from the every-th) on. Counting can wait for a
// point of the update: a sink mode request the chip took, or a number of
// payload bytes written.
struct AuxFault {
    AuxOp op = AuxOp::Any;
    uint32_t address = 0;
    uint32_t nth = 0;
    int defers = 0;  // 0: it fails; n: deferred n times, then it goes through
    std::optional<uint8_t> afterSinkRequest{};
    std::optional<uint64_t> afterPayloadBytes{};
    uint32_t every = 0;  // 0: only the nth (or all)
};

// A register that never shows the given value: it keeps showing the one before.
struct StuckRegister {
    uint32_t reg;
    uint8_t value;
};

enum class DdcFault {
    None,
    NullReply,
    ShortReply,
    LongReply,
    BadChecksum,
    NoAck,
    WrongAddress,
    Silent
};

struct Faults {
    std::vector<AuxFault> aux{};
    std::vector<StuckRegister> stuck{};
    std::optional<uint64_t> disconnectAfterPayloadBytes{};
    std::optional<std::string> branchId{};  // replaces 0x503..0x508; empty: six zero bytes
    DdcFault ddc = DdcFault::None;
    // After a validated update the chip restarts on this firmware instead of
    // the new one; 0: it does not come back at all.
    std::optional<uint32_t> restartFw{};
    // The other reading of what the protocol leaves open: the chip ignores
    // the failure marker, and takes 0x01 and 0xFE in the state a run left.
    bool ignoreMarker = false;
};

}  // namespace sorv::sim
