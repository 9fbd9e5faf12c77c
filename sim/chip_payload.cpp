#include "sim/chip_model.h"

#include <algorithm>

#include "sim/chip_registers.h"

namespace sorv::sim {

using namespace chip;

namespace {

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

std::optional<uint32_t> DeclaredDriverLength(const std::vector<uint8_t>& bytes) {
    return DeclaredLength(bytes, 4, 2, 0xFFFF);
}

std::optional<uint32_t> DeclaredFirmwareLength(const std::vector<uint8_t>& bytes) {
    return DeclaredLength(bytes, 2, 4, 0xFFFFFFFF);
}

AuxReply ChipModel::WritePayload(uint32_t address, const uint8_t* data, uint32_t length,
                                 int64_t now) {
    if (faults_.disconnectAfterPayloadBytes &&
        payloadBytes_ + length > *faults_.disconnectAfterPayloadBytes) {
        disconnected_ = true;
        return AuxReply::NoReply;
    }
    // The same piece again (a retry whose first ACK was lost) is the
    // window's memory written twice with the same bytes: nothing changes, the
    // window's last piece included. A guess: sim/chip_states.md.
    if (!lastPiece_.empty() && address == lastPieceAt_ &&
        std::equal(data, data + length, lastPiece_.begin(), lastPiece_.end())) {
        return AuxReply::Ack;
    }
    lastPieceAt_ = address;
    lastPiece_.assign(data, data + length);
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

}  // namespace sorv::sim
