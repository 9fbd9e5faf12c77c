/*
 * Hands one DDC message out over several reads: a read that finds the buffer empty fetches or
 * builds a message, and those after it continue from the saved position.
 */
#include "sim/ddc_reply_stream.h"

#include <cstring>

namespace sorv::sim {
namespace {

// The longest DDC reply message a device sends.
constexpr uint32_t kMaxReply = 131;

}  // namespace

AuxReply DdcReplyStream::Read(ChipModel* chip, const std::vector<uint8_t>& other, uint8_t address,
                              uint8_t* out, uint32_t n, uint32_t room) {
    if (pending_.empty()) {
        if (chip != nullptr) {
            uint8_t reply[kMaxReply] = {};
            uint32_t got = 0;
            const AuxReply a = chip->DdcRead(address, reply, kMaxReply, &got);
            // Nothing is stored on a refusal, so the next read asks the chip again.
            if (a != AuxReply::Ack) return a;
            pending_.assign(reply, reply + got);
        } else if (!other.empty()) {
            pending_ = other;
        } else {
            // Address, a length byte for zero data bytes, then the XOR checksum: address 0x6E
            // gives 0x6E 0x80 0xBE.
            pending_ = {address, 0x80, static_cast<uint8_t>(address ^ 0x80 ^ 0x50)};
        }
        position_ = 0;
    }
    if (room > 0) std::memset(out, 0, room);
    for (uint32_t k = 0; k < n && k < room && position_ < pending_.size(); ++k)
        out[k] = pending_[position_++];
    if (position_ >= pending_.size()) pending_.clear();
    return AuxReply::Ack;
}

}  // namespace sorv::sim
