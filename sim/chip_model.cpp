/*
 * Answers native AUX and DDC transactions for a simulated chip and charges each one its time on
 * the link. The four public transfer methods go through Transfer, which runs the matching ...At
 * method under the model's mutex with the request's start time. That method changes or reads the
 * chip state and ends in Log, which adds the transaction's cost to pendingLinkUs_; Transfer
 * collects this sum and lets it pass on the clock once the mutex is free. Injected faults are
 * decided before a native transaction touches a register. The getters copy state under the same
 * mutex, so tests can look on from another thread.
 */
#include "sim/chip_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "sim/aux_link.h"

#include "sim/chip_registers.h"

namespace sorv::sim {

using namespace chip;

// A write pays for its data whatever the answer, a read only when acknowledged. A refused 16-byte
// read costs 68 + 8 * 4 + 8 * 1 = 108 us; a 16-byte write nobody answers costs 68 + 8 * 20 + 400 =
// 628 us.
int64_t TransactionLinkUs(TxKind kind, uint32_t length, AuxReply reply) {
    const bool write = kind == TxKind::NativeWrite || kind == TxKind::DdcWrite;
    return AuxLinkUs(write ? length : 0, write || reply != AuxReply::Ack ? 0 : length,
                     reply != AuxReply::NoReply);
}

// The counters are sized from the member faults_, since the parameter has been moved from by then;
// this relies on faults_ being declared before faultCounters_.
ChipModel::ChipModel(Clock& clock, ChipConfig config, Faults faults)
    : clock_(clock),
      config_(config),
      faults_(std::move(faults)),
      mode_(config.mode),
      fwVersion_(config.fwVersion),
      flash_(config.mode == Mode::App ? Flash::Image : Flash::Erased),
      flashVersion_(config.fwVersion),
      faultCounters_(faults_.aux.size()),
      jitter_(config.jitterSeed) {
    StartAfter(config_.after, config_.afterPercent);
}

// The product is formed in floating point because counter * 1000000 would overflow 64 bits beyond
// about 9.2e12 ticks. Fractions are cut off: 25 ticks at 10 MHz give 2 us.
int64_t ChipModel::UsAt(int64_t counter) const {
    const auto count = static_cast<long double>(counter);
    return static_cast<int64_t>(count * 1000000.0L / clock_.CounterFrequency());
}

// Faults are tried in list order, and the first that strikes ends the search, so later entries do
// not count that transaction. A disconnected chip answers nothing and moves no counter.
std::optional<AuxReply> ChipModel::InjectedFault(AuxOp op, uint32_t address, uint32_t length) {
    if (disconnected_) return AuxReply::NoReply;
    for (size_t i = 0; i < faults_.aux.size(); ++i) {
        const AuxFault& f = faults_.aux[i];
        if (f.op != AuxOp::Any && f.op != op) continue;
        // The fault's address may lie anywhere in the transferred range: one at 0x503 matches a
        // 16-byte read from 0x500. A zero length counts as one byte.
        if (f.address < address || f.address >= address + std::max<uint32_t>(length, 1)) continue;
        if (f.afterSinkRequest && !sinkRequested_[*f.afterSinkRequest]) continue;
        if (f.afterPayloadBytes && payloadBytes_ < *f.afterPayloadBytes) continue;
        FaultCounter& c = faultCounters_[i];
        const uint32_t n = c.seen + 1;
        // With every = 3, nth = 0 strikes matches 3, 6, 9 and nth = 2 strikes 2, 5, 8. The test n
        // >= first keeps the unsigned n - first from wrapping.
        const uint32_t first = f.nth != 0 ? f.nth : std::max<uint32_t>(f.every, 1);
        const bool hit =
            f.every == 0 ? f.nth == 0 || n == f.nth : n >= first && (n - first) % f.every == 0;
        // A deferred try does not raise seen, so the retry is still the same nth match. With
        // defers = 2 the first two tries are deferred, and the third falls through, is counted and
        // clears the deferral count.
        if (hit && f.defers > 0 && c.deferred < f.defers) {
            ++c.deferred;
            return AuxReply::Defer;
        }
        ++c.seen;
        c.deferred = 0;
        if (hit && f.defers == 0) return AuxReply::Nack;
    }
    return std::nullopt;
}

template <class Op>
AuxReply ChipModel::Transfer(Op op) {
    AuxReply reply;
    int64_t linkUs;
    // The link time runs from the request on; the model's own work is the
    // chip's, done while the bytes are on the wire.
    const int64_t start = clock_.CounterNow();
    {
        std::lock_guard lock(mutex_);
        reply = op(UsAt(start));
        // Taken and zeroed under the same lock as the operation, so a transaction on another
        // thread neither pays this time nor loses its own.
        linkUs = std::exchange(pendingLinkUs_, 0);
    }
    if (linkUs > 0) clock_.PassUs(linkUs, start);
    return reply;
}

AuxReply ChipModel::NativeRead(uint32_t address, uint8_t* out, uint32_t length) {
    return Transfer([&](int64_t now) { return NativeReadAt(address, out, length, now); });
}

AuxReply ChipModel::NativeWrite(uint32_t address, const uint8_t* data, uint32_t length) {
    return Transfer([&](int64_t now) { return NativeWriteAt(address, data, length, now); });
}

AuxReply ChipModel::DdcWrite(uint8_t ddcAddress, const uint8_t* data, uint32_t length, bool more) {
    return Transfer([&](int64_t now) { return DdcWriteAt(ddcAddress, data, length, more, now); });
}

AuxReply ChipModel::DdcRead(uint8_t ddcAddress, uint8_t* out, uint32_t maxLength,
                            uint32_t* length) {
    return Transfer(
        [&](int64_t now) { return DdcReadAt(ddcAddress, out, maxLength, length, now); });
}

AuxReply ChipModel::NativeReadAt(uint32_t address, uint8_t* out, uint32_t length, int64_t now) {
    // Settle comes first so that the fault check and the bytes read see whatever it changes for
    // this moment.
    Settle(now);
    // A failed read leaves the caller's buffer untouched.
    if (const auto fault = InjectedFault(AuxOp::Read, address, length)) {
        Log(TxKind::NativeRead, address, nullptr, 0, *fault, now);
        return *fault;
    }
    for (uint32_t i = 0; i < length; ++i)
        out[i] = ReadByte(address + i);
    Log(TxKind::NativeRead, address, out, length, AuxReply::Ack, now);
    return AuxReply::Ack;
}

AuxReply ChipModel::NativeWriteAt(uint32_t address, const uint8_t* data, uint32_t length,
                                  int64_t now) {
    Settle(now);
    AuxReply reply = AuxReply::Ack;
    // The order of the branches matters: a write that draws a fault reaches no register, and a
    // hung chip still acknowledges but drops everything except a one-byte write to kCmdStatus.
    if (const auto fault = InjectedFault(AuxOp::Write, address, length)) {
        reply = *fault;
    } else if (hung_ && !(address == kCmdStatus && length == 1)) {
        // Taken by the link, heard by nobody.
    } else if (address >= kWindow && address < kWindow + kWindowSize) {
        reply = WritePayload(address, data, length, now);
    } else if (address == kSourceOui && length <= kSourceOuiSize) {
        oui_.assign(data, data + length);
    } else if (address == kSinkMode && length == 1) {
        // Set only for a request that got past the fault check, as faults with afterSinkRequest
        // begin counting from here. A longer write that covers kSinkMode goes byte by byte through
        // WriteByte instead.
        sinkRequested_[data[0]] = true;
        WriteSinkMode(data[0], now);
    } else {
        for (uint32_t i = 0; i < length; ++i)
            WriteByte(address + i, data[i]);
    }
    Log(TxKind::NativeWrite, address, data, length, reply, now);
    return reply;
}

AuxReply ChipModel::DdcWriteAt(uint8_t ddcAddress, const uint8_t* data, uint32_t length, bool more,
                               int64_t now) {
    // DDC transactions do not consult the AUX fault list; only a disconnect makes this write fail.
    const AuxReply reply = disconnected_ ? AuxReply::NoReply : AuxReply::Ack;
    Log(TxKind::DdcWrite, ddcAddress, data, length, reply, now);
    if (reply != AuxReply::Ack) return reply;
    ddcMessage_.insert(ddcMessage_.end(), data, data + length);
    if (more) return reply;

    // The probe request, checked as the chip checks it: the XOR of the
    // destination address and every byte is zero.
    uint8_t sum = ddcAddress;
    for (const uint8_t b : ddcMessage_)
        sum ^= b;
    // The extra byte is the checksum. The size is compared first, so std::equal cannot run past a
    // short message.
    const bool probe =
        ddcMessage_.size() == sizeof kProbeRequest + 1 && sum == 0 &&
        std::equal(std::begin(kProbeRequest), std::end(kProbeRequest), ddcMessage_.begin());
    ddcMessage_.clear();
    // Any complete message drops the earlier reply, and one that is not the probe is acknowledged
    // without getting a new one.
    ddcReply_.reset();
    if (!probe) return reply;

    // The low bits of the second byte count the bytes between it and the checksum: 0x85 means
    // five, eight bytes in all. The faults below index into this layout, with the acknowledgement
    // at 6 and the checksum at 7.
    std::vector<uint8_t> r = {
        ddcAddress, 0x85, 0x02,      0x00,
        0x00,       0x00, kProbeAck, static_cast<uint8_t>((ddcAddress | 1) ^ 0x19)};
    switch (faults_.ddc) {
        case DdcFault::NullReply:
            r = {ddcAddress, 0x80, 0xBE};
            break;
        case DdcFault::ShortReply:
            r = {ddcAddress, 0x82, 0x02, 0x00, 0x00};
            break;
        case DdcFault::LongReply:
            r[1] = 0x86;
            r.push_back(0x00);
            break;
        case DdcFault::BadChecksum:
            r[7] ^= 0xFF;
            break;
        case DdcFault::NoAck:
            r[6] = 0x00;
            break;
        case DdcFault::WrongAddress:
            r[0] ^= 0x02;
            break;
        case DdcFault::None:
        case DdcFault::Silent:
            break;
    }
    ddcReply_ = r;
    return reply;
}

AuxReply ChipModel::DdcReadAt(uint8_t ddcAddress, uint8_t* out, uint32_t maxLength,
                              uint32_t* length, int64_t now) {
    *length = 0;
    if (disconnected_ || !ddcReply_ || faults_.ddc == DdcFault::Silent) {
        Log(TxKind::DdcRead, ddcAddress, nullptr, 0, AuxReply::Nack, now);
        return AuxReply::Nack;
    }
    *length = std::min<uint32_t>(maxLength, static_cast<uint32_t>(ddcReply_->size()));
    // The reply is not used up: another read starts again at its first byte, and what maxLength
    // cut off is not continued.
    std::copy_n(ddcReply_->begin(), *length, out);
    Log(TxKind::DdcRead, ddcAddress, out, *length, AuxReply::Ack, now);
    return AuxReply::Ack;
}

// Every transaction path has to come through here, failed ones too, or its time is never charged.
// Latency and jitter apply even with linkTime off; jitterUs = 50 draws 0 to 50 us.
void ChipModel::Log(TxKind kind, uint32_t address, const uint8_t* bytes, uint32_t length,
                    AuxReply reply, int64_t now) {
    ++transactions_;
    int64_t us = config_.linkTime ? TransactionLinkUs(kind, length, reply) : 0;
    us += config_.latencyUs;
    // A modulo keeps the draw the same on every standard library.
    if (config_.jitterUs > 0) us += static_cast<int64_t>(jitter_() % (config_.jitterUs + 1ULL));
    pendingLinkUs_ += us;
    linkUs_ += us;
    // Counts and times above are kept regardless; only the stored copy depends on recording.
    if (!recording_) return;
    Transaction t{now, kind, address, {}, reply};
    if (bytes != nullptr) t.bytes.assign(bytes, bytes + length);
    traffic_.push_back(std::move(t));
}

void ChipModel::RecordTraffic() {
    std::lock_guard lock(mutex_);
    recording_ = true;
}

uint64_t ChipModel::TransactionCount() const {
    return Locked(transactions_);
}

int64_t ChipModel::LinkTimeUs() const {
    return Locked(linkUs_);
}

std::vector<Transaction> ChipModel::Traffic() const {
    return Locked(traffic_);
}

void ChipModel::ClearTraffic() {
    std::lock_guard lock(mutex_);
    traffic_.clear();
}

Mode ChipModel::CurrentMode() const {
    return Locked(mode_);
}

uint8_t ChipModel::SinkMode() const {
    return Locked(sink_);
}

uint8_t ChipModel::CmdStatus() const {
    return Locked(cmd_);
}

bool ChipModel::FailureMarked() const {
    return Locked(failureMarked_);
}

bool ChipModel::UpdateEnded() const {
    return Locked(updateEnded_);
}

std::vector<uint8_t> ChipModel::Oui() const {
    return Locked(oui_);
}

uint64_t ChipModel::Restarts() const {
    return Locked(restarts_);
}

std::vector<uint8_t> ChipModel::DriverReceived() const {
    return Locked(driver_);
}

std::vector<uint8_t> ChipModel::FirmwareReceived() const {
    return Locked(firmware_);
}

Flash ChipModel::FlashHolds() const {
    return Locked(flash_);
}

uint32_t ChipModel::RunningFwVersion() const {
    // Takes the lock directly to read both fields at one moment. Calling CurrentMode() while
    // holding it would lock the non-recursive mutex twice.
    std::lock_guard lock(mutex_);
    return mode_ == Mode::App ? fwVersion_ : 0;
}

}  // namespace sorv::sim
