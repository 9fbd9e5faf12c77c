#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/chip_config.h"

namespace sorv {
class Clock;
}

namespace sorv::sim {

// How the chip answered one AUX transaction.
enum class AuxReply { Ack, Nack, Defer, NoReply };

enum class TxKind { NativeRead, NativeWrite, DdcRead, DdcWrite };

// What the chip's flash holds: a whole image the boot ROM starts, nothing
// (erased, or never programmed), or part of a payload.
enum class Flash { Image, Erased, Partial };

// One transaction as the chip saw it.
struct Transaction {
    int64_t timeUs;
    TxKind kind;
    uint32_t address;  // DPCD address, or the DDC address
    std::vector<uint8_t> bytes;
    AuxReply reply;
};

// The time a transaction of length data bytes takes on the AUX link.
int64_t TransactionLinkUs(TxKind kind, uint32_t length, AuxReply reply);

// A model of the Sorv chip at the DPCD and DDC level: its identification,
// the sink mode and command status registers with their state machine, the
// payload window, flash information and the DDC/CI probe reply, all timed by
// a clock. Faults come from the configuration and are reproducible.
class ChipModel {
  public:
    ChipModel(Clock& clock, ChipConfig config = {}, Faults faults = {});

    // One native AUX transaction of at most 16 bytes.
    AuxReply NativeRead(uint32_t address, uint8_t* out, uint32_t length);
    AuxReply NativeWrite(uint32_t address, const uint8_t* data, uint32_t length);
    // One I2C-over-AUX write; the message is complete with the piece whose
    // middle-of-transaction flag is clear.
    AuxReply DdcWrite(uint8_t ddcAddress, const uint8_t* data, uint32_t length, bool more);
    // The pending DDC/CI reply message, at most maxLength bytes of it.
    AuxReply DdcRead(uint8_t ddcAddress, uint8_t* out, uint32_t maxLength, uint32_t* length);

    // Power off and on: the chip starts from its flash, as after the end of
    // an update.
    void PowerCycle();
    // Takes over the state another model of the same chip was left in (the
    // flash, the running code and its registers), but none of its faults: the
    // same chip, for a run after the one that failed. Both on the same clock.
    void CarryOver(const ChipModel& earlier);

    // --- what a test looks at afterwards ---
    // Transactions are kept only from this call on: a run nobody inspects
    // should not pay for its record.
    void RecordTraffic();
    std::vector<Transaction> Traffic() const;
    void ClearTraffic();
    // Every transaction so far and the link time they took, kept always.
    uint64_t TransactionCount() const;
    int64_t LinkTimeUs() const;
    Mode CurrentMode() const;
    uint8_t SinkMode() const;
    uint8_t CmdStatus() const;
    bool FailureMarked() const;  // 0x55 was written to the command status register
    bool UpdateEnded() const;    // 0x00 ended a validated update (and the chip restarted)
    std::vector<uint8_t> Oui() const;
    // How often the chip started other code (a restart, the ISP driver's
    // boot): each is a time its hot-plug line drops and a source sees it anew.
    uint64_t Restarts() const;
    std::vector<uint8_t> DriverReceived() const;
    // The F/W payload, once it has arrived whole.
    std::vector<uint8_t> FirmwareReceived() const;
    uint32_t RunningFwVersion() const;
    Flash FlashHolds() const;
    // The starting state that puts a new model where this one is now, with
    // the percentage of a flash-sized payload for After::Payload.
    After LeftAs(uint32_t& percent) const;
    const ChipConfig& Config() const { return config_; }

  private:
    enum class Phase {
        Idle,
        CodeLoading,
        DriverBooting,
        DriverRunning,
        Erasing,
        Receiving,
        Validated
    };
    enum class Target { None, Driver, Firmware };
    struct Event {
        int64_t atUs;
        uint32_t reg;
        uint8_t value;
        std::optional<Phase> phase;
    };
    struct FaultCounter {
        uint32_t seen = 0;
        int deferred = 0;
    };

    // A copy of a field, taken under the model's lock.
    template <class T>
    T Locked(const T& field) const {
        std::lock_guard lock(mutex_);
        return field;
    }
    // One transaction under the lock; its link time passes after the lock
    // is released, so observers are not held up by the wire.
    template <class Op>
    AuxReply Transfer(Op op);
    int64_t UsAt(int64_t counter) const;
    AuxReply NativeReadAt(uint32_t address, uint8_t* out, uint32_t length, int64_t now);
    AuxReply NativeWriteAt(uint32_t address, const uint8_t* data, uint32_t length, int64_t now);
    AuxReply DdcWriteAt(uint8_t ddcAddress, const uint8_t* data, uint32_t length, bool more,
                        int64_t now);
    AuxReply DdcReadAt(uint8_t ddcAddress, uint8_t* out, uint32_t maxLength, uint32_t* length,
                       int64_t now);
    void Settle(int64_t now);
    void Schedule(int64_t atUs, uint32_t reg, uint8_t value, std::optional<Phase> phase = {});
    std::optional<AuxReply> InjectedFault(AuxOp op, uint32_t address, uint32_t length);
    uint8_t ReadByte(uint32_t address);
    uint8_t Shown(uint32_t reg, uint8_t value);
    void WriteByte(uint32_t address, uint8_t value);
    void Spoil();
    void Restart();
    void StartAfter(After after, uint32_t percent);
    void WriteSinkMode(uint8_t value, int64_t now);
    AuxReply WritePayload(uint32_t address, const uint8_t* data, uint32_t length, int64_t now);
    void Log(TxKind kind, uint32_t address, const uint8_t* bytes, uint32_t length, AuxReply reply,
             int64_t now);
    std::vector<uint8_t> InfoBlock() const;

    Clock& clock_;
    ChipConfig config_;
    Faults faults_;
    mutable std::mutex mutex_;

    Mode mode_;
    uint32_t fwVersion_;
    Flash flash_;
    uint32_t flashVersion_;  // of the image in the flash
    bool hung_ = false;      // nothing on the chip takes a request until power is cycled
    Phase phase_ = Phase::Idle;
    uint8_t sink_ = 0;
    uint8_t cmd_ = 0;
    bool flashInfoValid_ = false;
    bool failureMarked_ = false;
    bool updateEnded_ = false;
    std::vector<Event> events_;
    std::vector<FaultCounter> faultCounters_;
    bool sinkRequested_[256] = {};
    uint8_t lastShown50D_ = 0;
    uint8_t lastShown50E_ = 0;

    Target target_ = Target::None;
    std::vector<uint8_t> received_;
    bool windowBusy_ = false;
    bool corrupt_ = false;
    uint64_t payloadBytes_ = 0;  // all payload bytes taken, for the disconnect fault
    bool disconnected_ = false;
    std::vector<uint8_t> driver_;
    std::vector<uint8_t> firmware_;
    std::vector<uint8_t> oui_;
    uint64_t restarts_ = 0;
    // The last payload piece taken, so that the same piece sent again is
    // known as DPCD memory written twice.
    uint32_t lastPieceAt_ = 0;
    std::vector<uint8_t> lastPiece_;

    std::vector<uint8_t> ddcMessage_;
    std::optional<std::vector<uint8_t>> ddcReply_;
    bool recording_ = false;
    std::vector<Transaction> traffic_;
    uint64_t transactions_ = 0;
    int64_t linkUs_ = 0;
    int64_t pendingLinkUs_ = 0;
    std::mt19937_64 jitter_;
};

// Payload length a header declares: 2 + 6N + the segment lengths (16-bit
// fields at entry bytes 4..5 for the driver, 32-bit at 2..5 for the F/W).
// Nothing while the header is not complete.
std::optional<uint32_t> DeclaredDriverLength(const std::vector<uint8_t>& bytes);
std::optional<uint32_t> DeclaredFirmwareLength(const std::vector<uint8_t>& bytes);

}  // namespace sorv::sim
