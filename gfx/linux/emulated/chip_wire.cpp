/*
 * Passes one AUX message to the chip model behind a connector and turns its reply, or an injected
 * fault, into a WireAnswer. Native and I2c first ask Refused, so a message on a dead line never
 * reaches the transfer counts or the chip. Injected then counts the message and picks a fault:
 * some faults answer in the chip's place, others alter the result once the chip has acted. The
 * mutex guards the counters and the line's state, and it is not held during calls into the chip
 * model.
 */
#include "gfx/linux/emulated/chip_wire.h"

#include <cerrno>

#include "gfx/emulated/fault_series.h"
#include "platform/clock.h"

namespace sorv::linuxdrm {
namespace {

// Stands for an injected timeout, a connector without a chip and a chip that gives no reply. The
// silent flag makes the driver spend its own wait, which a lost ACK does not.
const WireAnswer kSilence{-ETIMEDOUT, sim::AuxReply::Ack, true};

WireAnswer I2cLevel(sim::AuxReply reply) {
    WireAnswer a{0, reply};
    a.i2cReply = true;
    return a;
}

}  // namespace

ChipWire::ChipWire(Clock& clock, const std::vector<ConnectorSpec>& connectors,
                   const KernelFaults& faults, const sim::ChipConfig& chip,
                   const sim::Faults& chipFaults)
    : clock_(clock),
      connectors_(connectors),
      faults_(faults),
      ddcStreams_(connectors.size()),
      restartsSeen_(connectors.size(), 0),
      removed_(connectors.size(), false) {
    // A connector without a chip keeps a null slot, so that index k means the same connector in
    // each vector.
    for (const ConnectorSpec& c : connectors_) {
        chips_.push_back(c.chip
                             ? std::make_unique<sim::ChipModel>(clock, c.chipConfig.value_or(chip),
                                                                c.chipFaults.value_or(chipFaults))
                             : nullptr);
    }
}

ChipWire::~ChipWire() = default;

sim::ChipModel* ChipWire::ChipOn(size_t k) const {
    return k < chips_.size() ? chips_[k].get() : nullptr;
}

bool ChipWire::Removed(size_t k) const {
    std::lock_guard lock(mutex_);
    return k < removed_.size() && removed_[k];
}

uint32_t ChipWire::TransferCalls(char kind) const {
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(kind);
    return it == transfers_.end() ? 0 : it->second;
}

std::map<std::pair<uint32_t, uint32_t>, uint32_t> ChipWire::ReadsByAddress() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

// Counts from 1 per kind, and the first matching entry of the list wins. The driver's own messages
// leave early under 'd', so a detect between two caller reads does not move the second one from n
// = 2.
std::optional<WireReply> ChipWire::Injected(char kind, bool byDriver) {
    std::lock_guard lock(mutex_);
    if (byDriver) {
        ++transfers_['d'];
        return std::nullopt;
    }
    const uint32_t n = ++transfers_[kind];
    for (const KernelFaults::Reply& r : faults_.replies) {
        if (r.kind == kind && InFaultSeries(r, n)) return r.reply;
    }
    return std::nullopt;
}

// Each restart of the chip is one hot-plug pulse the driver may see. When
// the chip's line drops is a guess: sim/chip_states.md.
bool ChipWire::Restarted(size_t k) {
    // Several restarts between two calls give one true: with 1 seen and 3 reported, this call
    // returns true and the next false.
    const sim::ChipModel* chip = chips_[k].get();
    if (chip == nullptr) return false;
    const uint64_t restarts = chip->Restarts();
    std::lock_guard lock(mutex_);
    if (restarts == restartsSeen_[k]) return false;
    restartsSeen_[k] = restarts;
    return true;
}

bool ChipWire::HotPlugDown(size_t k) const {
    std::lock_guard lock(mutex_);
    return LineDown(k);
}

// The caller holds mutex_. droppedAt_ has no connector index, so a drop takes every line down.
// With a drop of 500 ms the line is down at 499 ms elapsed and live at 500; 0 ms means it stays
// down.
bool ChipWire::LineDown(size_t k) const {
    if (!connectors_[k].hpd) return true;
    if (droppedAt_ < 0) return false;
    if (faults_.hpdDrop.ms == 0) return true;
    const int64_t elapsedMs = (clock_.CounterNow() - droppedAt_) * 1000 / clock_.CounterFrequency();
    return elapsedMs < faults_.hpdDrop.ms;
}

// A line that is down takes nothing. An unbound device's driver still sends
// (no driver's transfer() calls drm_dev_enter): the call under way ends as
// the wire has it, and only the node refuses the next.
std::optional<WireAnswer> ChipWire::Refused(size_t k, bool counted, bool write) {
    // The counts run over all connectors, and a driver's repeated tries each count.
    std::lock_guard lock(mutex_);
    if (counted) {
        ++nativeCalls_;
        if (faults_.removeAt != 0 && nativeCalls_ == faults_.removeAt)
            removed_[k] = true;  // after this one
        // The drop is stamped before LineDown is asked, so the write that triggers it is itself
        // refused and the chip never sees it.
        if (write && faults_.hpdDrop.at != 0 && ++nativeWrites_ == faults_.hpdDrop.at)
            droppedAt_ = clock_.CounterNow();
    }
    if (LineDown(k)) return WireAnswer{0, sim::AuxReply::Ack, false, true};
    return std::nullopt;
}

WireAnswer ChipWire::Native(size_t k, bool write, uint32_t address, uint8_t* data, uint32_t size,
                            bool byDriver) {
    if (const std::optional<WireAnswer> refused = Refused(k, !byDriver, write)) return *refused;
    WireAnswer a = NativeOnLine(k, write, address, data, size, byDriver);
    // Asked after the transaction, so a restart that this message caused is reported with its own
    // answer. A refused message leaves the restart to be reported later.
    a.restarted = Restarted(k);
    return a;
}

WireAnswer ChipWire::NativeOnLine(size_t k, bool write, uint32_t address, uint8_t* data,
                                  uint32_t size, bool byDriver) {
    sim::ChipModel* chip = chips_[k].get();
    if (chip == nullptr) return kSilence;
    if (!write && !byDriver) {
        std::lock_guard lock(mutex_);
        // Counted before any fault is picked, so a read that is then NAKed still shows up here.
        ++reads_[{address, size}];
    }
    const std::optional<WireReply> wire = Injected(write ? 'w' : 'r', byDriver);
    // These three faults return before the chip is called, so a write they hit changes nothing in
    // it; one with a lost ACK has taken effect.
    if (wire == WireReply::Timeout) return kSilence;
    if (wire == WireReply::Nak) return {0, sim::AuxReply::Nack};
    if (wire == WireReply::Defer) return {0, sim::AuxReply::Defer};
    const sim::AuxReply reply =
        write ? chip->NativeWrite(address, data, size) : chip->NativeRead(address, data, size);
    if (reply == sim::AuxReply::NoReply) return kSilence;
    if (reply != sim::AuxReply::Ack) return {0, reply};
    // The chip took it; what the source hears may say otherwise.
    if (wire == WireReply::LostAck) return {-ETIMEDOUT};
    // The chip handled all the bytes and only the count is cut: 16 is reported as 15.
    if (wire == WireReply::Short) return {static_cast<int>(size) - 1};
    return {static_cast<int>(size)};
}

// A write's bare-address start begins a new DDC request, and a read's stop
// ends the reply the chip was streaming.
WireAnswer ChipWire::I2c(size_t k, bool read, uint8_t address, uint8_t* data, uint32_t size,
                         bool more, bool byDriver) {
    if (const std::optional<WireAnswer> refused = Refused(k, false, false)) return *refused;
    sim::ChipModel* chip = chips_[k].get();
    if (chip == nullptr) return kSilence;
    const std::optional<WireReply> wire = Injected('i', byDriver);
    if (wire == WireReply::Timeout) return kSilence;
    if (wire == WireReply::Nak) return I2cLevel(sim::AuxReply::Nack);
    if (wire == WireReply::I2cDefer) return I2cLevel(sim::AuxReply::Defer);
    if (wire == WireReply::Defer) return {0, sim::AuxReply::Defer};
    if (size == 0 && !read && more) ddcStreams_[k].Reset();
    // A bare address on a read never reaches the chip model and is answered with this ACK and 0
    // bytes.
    sim::AuxReply reply = sim::AuxReply::Ack;
    if (!read) {
        reply = chip->DdcWrite(address, data, size, more);
    } else if (size > 0) {
        reply = ddcStreams_[k].Read(chip, {}, address, data, size, size);
    }
    if (size == 0 && read && !more) ddcStreams_[k].Reset();
    if (reply == sim::AuxReply::NoReply) return kSilence;
    // The chip's own NAK is the I2C one, its DEFER the native one: a guess,
    // the chip model has one reply kind for both.
    if (reply == sim::AuxReply::Nack) return I2cLevel(reply);
    if (reply != sim::AuxReply::Ack) return {0, reply};
    if (wire == WireReply::LostAck) return {-ETIMEDOUT};
    // The size check keeps a bare address from returning -1, which would read as an errno; a
    // one-byte message stays whole.
    if (wire == WireReply::Short && size > 1) return {static_cast<int>(size) - 1};
    return {static_cast<int>(size)};
}

}  // namespace sorv::linuxdrm
