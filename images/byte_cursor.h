#pragma once

#include <cstdint>
#include <span>

namespace sorv {

// Reads big-endian fields from a byte range without ever leaving it: a read
// past the end yields 0.
class ByteCursor {
  public:
    explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    void Seek(uint64_t position) { position_ = position; }

    uint8_t U8() {
        if (position_ >= bytes_.size()) return 0;
        return bytes_[position_++];
    }
    uint16_t U16BE() { return static_cast<uint16_t>(U8() << 8 | U8()); }
    uint32_t U32BE() {
        const uint32_t high = U16BE();
        return high << 16 | U16BE();
    }

  private:
    std::span<const uint8_t> bytes_;
    uint64_t position_ = 0;
};

}  // namespace sorv
