#include "sim/chip_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "sim/aux_link.h"

namespace sorv::sim {
namespace {

// The chip's register map and values, as the chip itself knows them.
constexpr uint32_t kSourceOui = 0x300;
constexpr uint32_t kInfoBlock = 0x503;
constexpr uint32_t kInfoBlockEnd = 0x50D;
constexpr uint32_t kCmdbBlock = 0x508;
constexpr uint32_t kSinkMode = 0x50D;
constexpr uint32_t kCmdStatus = 0x50E;
constexpr uint32_t kWindow = 0x80000;
constexpr uint32_t kWindowSize = 0x8000;
constexpr uint32_t kFlashInfoEnd = kWindow + 6;

constexpr uint8_t kReqEndUpdate = 0x00;
constexpr uint8_t kReqCodeLoading = 0x01;
constexpr uint8_t kCodeLoadingReady = 0x03;
constexpr uint8_t kDriverRunning = 0x07;
constexpr uint8_t kReqCmdb = 0xA0;
constexpr uint8_t kCmdbReady = 0xA1;
constexpr uint8_t kNoCmdb = 0xA2;
constexpr uint8_t kReqCmdbDone = 0xA3;
constexpr uint8_t kValidated = 0xF8;
constexpr uint8_t kErased = 0xFC;
constexpr uint8_t kReqFwUpdate = 0xFE;

constexpr uint8_t kWindowBusy = 0x00;
constexpr uint8_t kWindowProcessed = 0x03;
constexpr uint8_t kWindowReceived = 0x07;
constexpr uint8_t kIspFailed = 0x55;
constexpr uint8_t kFlashInfoReady = 0xA1;
// The version bytes sit 52 bytes before a firmware payload's end.
constexpr size_t kMinFirmware = 52;

// The DDC/CI probe request and the chip's acknowledgement in its reply.
constexpr uint8_t kProbeRequest[] = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A};
constexpr uint8_t kProbeAck = 0x0C;

// The running firmware's version, from the bytes 52 bytes before its end.
uint32_t VersionOf(const std::vector<uint8_t>& fw) {
    return static_cast<uint32_t>(fw[fw.size() - 51]) << 24 |
           static_cast<uint32_t>(fw[fw.size() - 52]) << 16 |
           static_cast<uint32_t>(fw[fw.size() - 50]) << 8;
}

constexpr int64_t Ms(uint32_t ms) {
    return static_cast<int64_t>(ms) * 1000;
}

std::optional<uint32_t> DeclaredLength(const std::vector<uint8_t>& b, int lengthOffset,
                                       int lengthBytes, uint32_t mask) {
    if (b.size() < 2) return std::nullopt;
    const uint32_t n = b[1];
    // A payload without segments declares nothing the chip could run.
    if (n == 0 || b.size() < 2 + 6 * n) return std::nullopt;
    uint32_t total = 2 + 6 * n;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t len = 0;
        for (int i = 0; i < lengthBytes; ++i)
            len = len << 8 | b[2 + 6 * k + lengthOffset + i];
        total += len;
    }
    return total & mask;
}

}  // namespace

int64_t TransactionLinkUs(TxKind kind, uint32_t length, AuxReply reply) {
    const bool write = kind == TxKind::NativeWrite || kind == TxKind::DdcWrite;
    return AuxLinkUs(write ? length : 0, write || reply != AuxReply::Ack ? 0 : length,
                     reply != AuxReply::NoReply);
}

std::optional<uint32_t> DeclaredDriverLength(const std::vector<uint8_t>& bytes) {
    return DeclaredLength(bytes, 4, 2, 0xFFFF);
}

std::optional<uint32_t> DeclaredFirmwareLength(const std::vector<uint8_t>& bytes) {
    return DeclaredLength(bytes, 2, 4, 0xFFFFFFFF);
}

ChipModel::ChipModel(Clock& clock, ChipConfig config, Faults faults)
    : clock_(clock),
      config_(config),
      faults_(std::move(faults)),
      mode_(config.mode),
      fwVersion_(config.fwVersion),
      flash_(config.mode == Mode::App ? Flash::Image : Flash::Erased),
      flashVersion_(config.fwVersion),
      faultCounters_(faults_.aux.size()) {
    StartAfter(config_.after, config_.afterPercent);
}

// The states are those of sim/chip_states.md, each as the run that left it
// would have: the running code, its registers and the flash.
void ChipModel::StartAfter(After after, uint32_t percent) {
    const int64_t now = UsAt(clock_.CounterNow());
    const uint32_t flashBytes = uint32_t{config_.flashSizeKb} * 1024;
    const auto bootRom = [&] {
        mode_ = Mode::Irom;
        flash_ = Flash::Erased;
    };
    const auto updateMode = [&] {
        // Entered from App mode the firmware had reported its flash.
        flashInfoValid_ = true;
        if (mode_ == Mode::App) cmd_ = kFlashInfoReady;
    };
    switch (after) {
        case After::Nothing:
            return;
        case After::CodeLoading:
            bootRom();
            phase_ = Phase::CodeLoading;
            target_ = Target::Driver;
            sink_ = kCodeLoadingReady;
            received_.assign(1024, 0x5A);
            return;
        case After::Driver:
            bootRom();
            phase_ = Phase::DriverRunning;
            sink_ = kDriverRunning;
            flashInfoValid_ = true;
            return;
        case After::DriverHung:
            bootRom();
            phase_ = Phase::DriverBooting;
            sink_ = kCodeLoadingReady;
            hung_ = true;
            return;
        case After::Erase:
            updateMode();
            phase_ = Phase::Erasing;
            sink_ = kReqFwUpdate;
            flash_ = Flash::Erased;
            Schedule(now + Ms(config_.eraseMs), kSinkMode, kErased, Phase::Receiving);
            return;
        case After::Payload:
        case After::ValidationFailed: {
            updateMode();
            phase_ = Phase::Receiving;
            target_ = Target::Firmware;
            sink_ = kErased;
            cmd_ = kWindowProcessed;
            const bool whole = after == After::ValidationFailed;
            const uint64_t bytes = whole ? flashBytes / 2 : uint64_t{flashBytes} * percent / 100;
            received_.assign(bytes / 16 * 16, 0x5A);
            flash_ = received_.empty() ? Flash::Erased : Flash::Partial;
            corrupt_ = whole;
            return;
        }
        case After::FailureMarker:
            flash_ = Flash::Partial;
            cmd_ = kIspFailed;
            Restart();
            return;
        case After::Validated:
            // The new image is the configured firmware, whole in the flash.
            updateMode();
            phase_ = Phase::Validated;
            target_ = Target::Firmware;
            sink_ = kValidated;
            cmd_ = kWindowProcessed;
            firmware_.assign(kMinFirmware, 0);
            received_ = firmware_;
            flash_ = Flash::Image;
            return;
    }
}

// What the chip does on starting: the boot ROM starts the firmware in the
// flash when it holds a whole image, and otherwise stays in iROM mode. The
// command status register keeps what was written to it last.
void ChipModel::Restart() {
    events_.clear();
    phase_ = Phase::Idle;
    sink_ = 0;
    target_ = Target::None;
    received_.clear();
    corrupt_ = false;
    windowBusy_ = false;
    flashInfoValid_ = false;
    ddcMessage_.clear();
    ddcReply_.reset();
    mode_ = flash_ == Flash::Image ? Mode::App : Mode::Irom;
    fwVersion_ = flashVersion_;
}

void ChipModel::PowerCycle() {
    std::lock_guard lock(mutex_);
    hung_ = false;
    cmd_ = 0;
    Restart();
}

void ChipModel::CarryOver(const ChipModel& earlier) {
    std::scoped_lock lock(mutex_, earlier.mutex_);
    mode_ = earlier.mode_;
    fwVersion_ = earlier.fwVersion_;
    flash_ = earlier.flash_;
    flashVersion_ = earlier.flashVersion_;
    hung_ = earlier.hung_;
    phase_ = earlier.phase_;
    sink_ = earlier.sink_;
    cmd_ = earlier.cmd_;
    lastShown50D_ = sink_;
    lastShown50E_ = cmd_;
    flashInfoValid_ = earlier.flashInfoValid_;
    events_ = earlier.events_;
    target_ = earlier.target_;
    received_ = earlier.received_;
    windowBusy_ = earlier.windowBusy_;
    corrupt_ = earlier.corrupt_;
    driver_ = earlier.driver_;
    firmware_ = earlier.firmware_;
    oui_ = earlier.oui_;
}

int64_t ChipModel::UsAt(int64_t counter) const {
    const auto count = static_cast<long double>(counter);
    return static_cast<int64_t>(count * 1000000.0L / clock_.CounterFrequency());
}

void ChipModel::Schedule(int64_t atUs, uint32_t reg, uint8_t value, std::optional<Phase> phase) {
    events_.push_back({atUs, reg, value, phase});
}

// Applies every change that is due by now, in time order.
void ChipModel::Settle(int64_t now) {
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event& a, const Event& b) { return a.atUs < b.atUs; });
    size_t done = 0;
    for (; done < events_.size() && events_[done].atUs <= now; ++done) {
        const Event& e = events_[done];
        if (e.reg == kSinkMode) sink_ = e.value;
        if (e.reg == kCmdStatus) {
            cmd_ = e.value;
            if (e.value == kWindowProcessed) windowBusy_ = false;
            if (e.value == kFlashInfoReady) flashInfoValid_ = true;
        }
        if (e.phase) {
            phase_ = *e.phase;
            if (phase_ == Phase::DriverRunning) flashInfoValid_ = true;
            if (phase_ == Phase::Validated) {
                flash_ = Flash::Image;
                flashVersion_ = VersionOf(firmware_);
            }
            if (phase_ == Phase::Receiving) {
                target_ = Target::Firmware;
                received_.clear();
            }
        }
    }
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(done));
}

std::optional<AuxReply> ChipModel::InjectedFault(AuxOp op, uint32_t address, uint32_t length) {
    if (disconnected_) return AuxReply::NoReply;
    for (size_t i = 0; i < faults_.aux.size(); ++i) {
        const AuxFault& f = faults_.aux[i];
        if (f.op != AuxOp::Any && f.op != op) continue;
        if (f.address < address || f.address >= address + std::max<uint32_t>(length, 1)) continue;
        if (f.afterSinkRequest && !sinkRequested_[*f.afterSinkRequest]) continue;
        if (f.afterPayloadBytes && payloadBytes_ < *f.afterPayloadBytes) continue;
        FaultCounter& c = faultCounters_[i];
        const bool hit = f.nth == 0 || c.seen + 1 == f.nth;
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

// A stuck register keeps showing what it showed before it would have taken
// the value it never reaches.
uint8_t ChipModel::Shown(uint32_t reg, uint8_t value) {
    uint8_t& last = reg == kSinkMode ? lastShown50D_ : lastShown50E_;
    for (const StuckRegister& s : faults_.stuck) {
        if (s.reg == reg && s.value == value) return last;
    }
    last = value;
    return value;
}

std::vector<uint8_t> ChipModel::InfoBlock() const {
    std::vector<uint8_t> b(kInfoBlockEnd - kInfoBlock, 0);
    if (mode_ == Mode::Irom) {
        std::memcpy(b.data(), "SORV", 4);
        b[4] = static_cast<uint8_t>(config_.chipWord >> 8);
        b[6] = static_cast<uint8_t>(config_.chipWord);
    } else {
        std::memcpy(b.data(), "TX510", 5);
        b[5] = static_cast<uint8_t>(fwVersion_ >> 8);
        b[6] = static_cast<uint8_t>(config_.chipWord);
        b[7] = static_cast<uint8_t>(fwVersion_ >> 24);
        b[8] = static_cast<uint8_t>(fwVersion_ >> 16);
        b[9] = static_cast<uint8_t>(config_.chipWord >> 8);
    }
    if (faults_.branchId) {
        std::fill_n(b.begin(), 6, 0);
        std::copy_n(faults_.branchId->begin(), std::min<size_t>(6, faults_.branchId->size()),
                    b.begin());
    }
    return b;
}

uint8_t ChipModel::ReadByte(uint32_t address) {
    if (address >= kCmdbBlock && address < kInfoBlockEnd && sink_ == kCmdbReady) {
        const uint8_t cmdb[] = {static_cast<uint8_t>(config_.cmdbVersion >> 8),
                                static_cast<uint8_t>(config_.cmdbVersion),
                                static_cast<uint8_t>(config_.cmdbRevision >> 16),
                                static_cast<uint8_t>(config_.cmdbRevision >> 8),
                                static_cast<uint8_t>(config_.cmdbRevision)};
        return cmdb[address - kCmdbBlock];
    }
    if (address >= kInfoBlock && address < kInfoBlockEnd) return InfoBlock()[address - kInfoBlock];
    if (address == kSinkMode) return Shown(kSinkMode, sink_);
    if (address == kCmdStatus) return Shown(kCmdStatus, cmd_);
    if (address >= kWindow && address < kFlashInfoEnd && flashInfoValid_) {
        const uint16_t words[] = {config_.flashId, config_.flashSizeKb, config_.eraseHintMs};
        const uint16_t w = words[(address - kWindow) / 2];
        return static_cast<uint8_t>((address & 1) ? w >> 8 : w);
    }
    return 0;
}

void ChipModel::WriteSinkMode(uint8_t value, int64_t now) {
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [](const Event& e) { return e.reg == kSinkMode; }),
                  events_.end());
    switch (value) {
        case kReqCodeLoading:
            if (mode_ != Mode::Irom) return;
            if (phase_ != Phase::Idle && !faults_.ignoreMarker) return;
            phase_ = Phase::CodeLoading;
            target_ = Target::Driver;
            received_.clear();
            corrupt_ = false;
            Schedule(now + Ms(config_.codeLoadingMs), kSinkMode, kCodeLoadingReady);
            return;
        case kReqCmdb:
            if (mode_ != Mode::App || phase_ != Phase::Idle) return;
            Schedule(now + Ms(config_.cmdbMs), kSinkMode,
                     config_.cmdbPresent ? kCmdbReady : kNoCmdb);
            return;
        case kReqCmdbDone:
            if (sink_ == kCmdbReady || sink_ == kNoCmdb) sink_ = 0;
            return;
        case kReqFwUpdate: {
            const bool updating = phase_ == Phase::Erasing || phase_ == Phase::Receiving;
            const bool ready = (mode_ == Mode::Irom && phase_ == Phase::DriverRunning) ||
                               (mode_ == Mode::App && phase_ == Phase::Idle) ||
                               (faults_.ignoreMarker && updating);
            if (!ready) return;
            phase_ = Phase::Erasing;
            flash_ = Flash::Erased;
            sink_ = kReqFwUpdate;
            target_ = Target::None;
            corrupt_ = false;
            if (mode_ == Mode::App) {
                Schedule(now + Ms(config_.flashInfoMs), kCmdStatus, kFlashInfoReady);
            }
            Schedule(now + Ms(config_.eraseMs), kSinkMode, kErased, Phase::Receiving);
            return;
        }
        case kReqEndUpdate:
            if (phase_ != Phase::Validated || firmware_.size() < kMinFirmware) return;
            // The new firmware starts: the chip now answers in App mode, and
            // can be updated again.
            updateEnded_ = true;
            cmd_ = 0;
            Restart();
            if (faults_.restartFw) {
                fwVersion_ = *faults_.restartFw;
                disconnected_ = *faults_.restartFw == 0;
            }
            return;
        default:
            return;
    }
}

AuxReply ChipModel::WritePayload(uint32_t address, const uint8_t* data, uint32_t length,
                                 int64_t now) {
    if (faults_.disconnectAfterPayloadBytes &&
        payloadBytes_ + length > *faults_.disconnectAfterPayloadBytes) {
        disconnected_ = true;
        return AuxReply::NoReply;
    }
    payloadBytes_ += length;
    const bool accepting = (target_ == Target::Driver && sink_ == kCodeLoadingReady) ||
                           (target_ == Target::Firmware && phase_ == Phase::Receiving);
    // Bytes must come in order, window by window, and never while a full
    // window is still being processed; anything else spoils the payload.
    const uint32_t expected = kWindow + static_cast<uint32_t>(received_.size() % kWindowSize);
    if (!accepting || address != expected || windowBusy_) Spoil();
    if (target_ == Target::Firmware) flash_ = Flash::Partial;
    received_.insert(received_.end(), data, data + length);

    if (received_.size() % kWindowSize == 0) {
        windowBusy_ = true;
        cmd_ = kWindowBusy;
        Schedule(now + Ms(config_.windowReceiveMs), kCmdStatus, kWindowReceived);
        Schedule(now + Ms(config_.windowReceiveMs + config_.windowProcessMs), kCmdStatus,
                 kWindowProcessed);
    }
    if (corrupt_ || !accepting) return AuxReply::Ack;

    if (target_ == Target::Driver) {
        const auto declared = DeclaredDriverLength(received_);
        if (declared && received_.size() == *declared) {
            driver_ = received_;
            target_ = Target::None;
            phase_ = Phase::DriverBooting;
            Schedule(now + Ms(config_.bootMs), kSinkMode, kDriverRunning, Phase::DriverRunning);
        }
    } else {
        const auto declared = DeclaredFirmwareLength(received_);
        // More than the flash holds can never be written, so never validates.
        if (declared && *declared > uint64_t{config_.flashSizeKb} * 1024) {
            Spoil();
        } else if (declared && received_.size() == *declared && *declared >= kMinFirmware) {
            firmware_ = received_;
            Schedule(now + Ms(config_.validateMs), kSinkMode, kValidated, Phase::Validated);
        } else if (declared && received_.size() > *declared) {
            Spoil();
        }
    }
    return AuxReply::Ack;
}

// A spoilt payload never validates, not even one that was complete before.
void ChipModel::Spoil() {
    corrupt_ = true;
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [](const Event& e) { return e.phase == Phase::Validated; }),
                  events_.end());
    firmware_.clear();
    if (phase_ == Phase::Validated) {
        // Overwritten after validation: the chip no longer vouches for it.
        phase_ = Phase::Receiving;
        sink_ = kErased;
    }
}

void ChipModel::WriteByte(uint32_t address, uint8_t value) {
    // The failure marker ends the update the chip was in: it restarts.
    if (address == kCmdStatus && value == kIspFailed) {
        failureMarked_ = true;
        cmd_ = kIspFailed;
        if (!hung_ && !faults_.ignoreMarker) Restart();
    }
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
    Settle(now);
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
    if (const auto fault = InjectedFault(AuxOp::Write, address, length)) {
        reply = *fault;
    } else if (hung_ && !(address == kCmdStatus && length == 1)) {
        // Taken by the link, heard by nobody.
    } else if (address >= kWindow && address < kWindow + kWindowSize) {
        reply = WritePayload(address, data, length, now);
    } else if (address == kSourceOui) {
        oui_.assign(data, data + length);
    } else if (address == kSinkMode && length == 1) {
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
    const bool probe =
        ddcMessage_.size() == sizeof kProbeRequest + 1 && sum == 0 &&
        std::equal(std::begin(kProbeRequest), std::end(kProbeRequest), ddcMessage_.begin());
    ddcMessage_.clear();
    ddcReply_.reset();
    if (!probe) return reply;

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
    std::copy_n(ddcReply_->begin(), *length, out);
    Log(TxKind::DdcRead, ddcAddress, out, *length, AuxReply::Ack, now);
    return AuxReply::Ack;
}

void ChipModel::Log(TxKind kind, uint32_t address, const uint8_t* bytes, uint32_t length,
                    AuxReply reply, int64_t now) {
    ++transactions_;
    if (config_.linkTime) {
        const int64_t us = TransactionLinkUs(kind, length, reply);
        pendingLinkUs_ += us;
        linkUs_ += us;
    }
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

std::vector<uint8_t> ChipModel::DriverReceived() const {
    return Locked(driver_);
}

std::vector<uint8_t> ChipModel::FirmwareReceived() const {
    return Locked(firmware_);
}

After ChipModel::LeftAs(uint32_t& percent) const {
    std::lock_guard lock(mutex_);
    percent = 0;
    if (hung_) return After::DriverHung;
    switch (phase_) {
        case Phase::CodeLoading:
            return After::CodeLoading;
        case Phase::DriverBooting:
        case Phase::DriverRunning:
            return After::Driver;
        case Phase::Erasing:
            return After::Erase;
        case Phase::Validated:
            if (!corrupt_) return After::Validated;
            return After::ValidationFailed;
        case Phase::Receiving:
            if (corrupt_) return After::ValidationFailed;
            percent = static_cast<uint32_t>(uint64_t{received_.size()} * 100 /
                                            (uint64_t{config_.flashSizeKb} * 1024 + 1));
            return After::Payload;
        case Phase::Idle:
            break;
    }
    return mode_ == Mode::Irom && flash_ == Flash::Partial ? After::FailureMarker : After::Nothing;
}

Flash ChipModel::FlashHolds() const {
    return Locked(flash_);
}

uint32_t ChipModel::RunningFwVersion() const {
    std::lock_guard lock(mutex_);
    return mode_ == Mode::App ? fwVersion_ : 0;
}

}  // namespace sorv::sim
