#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sorv {

// A DDC/CI reply message: address byte, length byte (bit 7 set, then the
// data bytes), data, checksum. The whole message is the length byte minus
// this many bytes long.
inline constexpr int kDdcLengthBias = 125;

inline int DdcMessageLength(uint8_t lengthByte) {
    return static_cast<int>(lengthByte) - kDdcLengthBias;
}

// Hands a collected message to the caller's buffer of `room` bytes.
inline void CopyDdcReply(const std::vector<uint8_t>& message, uint8_t* reply, int32_t* length,
                         uint16_t room) {
    const size_t held = std::min<size_t>(message.size(), room);
    std::memcpy(reply, message.data(), held);
    *length = static_cast<int32_t>(held);
}

}  // namespace sorv
