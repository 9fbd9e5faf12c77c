#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sorv {

inline constexpr int32_t FW_IMAGE_VALID = 6;

// The smallest files the checks accept; the sample writers pad to them.
inline constexpr uint32_t kDriverMinSize = 2048;
inline constexpr uint32_t kFwMinSize = 131072;

// What is known of a loaded F/W BIN image.
struct FwImageInfo {
    int32_t type = 0;        // FW_IMAGE_VALID when a valid image is loaded
    uint32_t fwVersion = 0;  // major << 24 | minor << 16 | build << 8
};

// The verdict on one image file; code and text are what the engine records
// for a refused image.
struct ImageVerdict {
    bool ok = false;
    int32_t code = 0;
    std::wstring text;
    uint32_t payloadLength = 0;  // header and segments: the bytes sent to the chip
    uint32_t fwVersion = 0;      // F/W images only
};

// Driver file: 2 KB to 32 KB, at most 4 segments, payload of at most 32 KB
// within the file.
ImageVerdict CheckDriverImage(std::span<const uint8_t> file);

// F/W BIN file: at least 128 KB, at most 8 segments, a payload of more than
// 512 KB + 49 bytes within the file, "SORV" 48 bytes before the file's end.
ImageVerdict CheckFwImage(std::span<const uint8_t> file);

}  // namespace sorv
