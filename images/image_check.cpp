#include "images/image_check.h"

#include <fmt/xchar.h>

#include <algorithm>

#include "images/byte_cursor.h"

namespace sorv {
namespace {

// ISP driver file layout.
constexpr uint32_t kDriverMaxSize = 32768;
constexpr uint32_t kDriverMaxEntries = 4;
constexpr uint32_t kDriverLengthInEntry = 4;  // 16-bit length at entry bytes 4..5

// F/W BIN file layout.
constexpr uint32_t kFwMaxEntries = 8;
constexpr uint32_t kFwLengthInEntry = 2;  // 32-bit length at entry bytes 2..5
constexpr uint32_t kFwMinPayloadExclusive = 524337;
constexpr uint32_t kFwMinorFromEnd = 52;  // version bytes before the payload's end
constexpr uint32_t kFwMajorFromEnd = 51;
constexpr uint32_t kFwBuildFromEnd = 50;
constexpr uint32_t kSignatureFromFileEnd = 48;
constexpr uint8_t kSignature[4] = {'S', 'O', 'R', 'V'};

constexpr uint32_t kHeaderFixed = 2;
constexpr uint32_t kEntrySize = 6;
constexpr int32_t kRejected = 3;

ImageVerdict Refuse(std::wstring text) {
    return {false, kRejected, std::move(text), 0, 0};
}

// The header: the entry count at byte 1, then entries whose segment length
// is `width` big-endian bytes at `offset`. Its payload length is the header's
// own size plus the segments, summed without limit.
struct Header {
    uint32_t entries;
    uint64_t payload;
};

Header ReadHeader(ByteCursor& cursor, uint32_t offset, int width) {
    cursor.Seek(1);
    Header h{cursor.U8(), 0};
    h.payload = kHeaderFixed + kEntrySize * h.entries;
    for (uint32_t k = 0; k < h.entries; ++k) {
        cursor.Seek(kHeaderFixed + kEntrySize * k + offset);
        h.payload += width == 2 ? cursor.U16BE() : cursor.U32BE();
    }
    return h;
}

ImageVerdict TooManyEntries(const wchar_t* kind, uint32_t entries, uint32_t max) {
    return Refuse(
        fmt::format(L"{} header has too many segments ({}, at most {})!", kind, entries, max));
}

}  // namespace

ImageVerdict CheckDriverImage(std::span<const uint8_t> file) {
    const auto size = static_cast<uint32_t>(file.size());
    if (file.size() < kDriverMinSize || file.size() > kDriverMaxSize) {
        return Refuse(fmt::format(L"ISP driver size ({}) not reasonable! (2KB ~ 32KB)", size));
    }
    ByteCursor cursor(file);
    const Header header = ReadHeader(cursor, kDriverLengthInEntry, 2);
    if (header.entries > kDriverMaxEntries) {
        return TooManyEntries(L"ISP driver", header.entries, kDriverMaxEntries);
    }
    // Kept in 16 bits, as the chip's loader keeps it.
    const auto payload = static_cast<uint16_t>(header.payload);
    if (payload > kDriverMaxSize) {
        return Refuse(
            fmt::format(L"ISP driver size ({}) from header not reasonable! (2KB ~ 32KB)", payload));
    }
    if (payload > size) {
        return Refuse(
            fmt::format(L"ISP driver payload length ({}) exceeds file size ({})!", payload, size));
    }
    return {true, 0, L"", payload, 0};
}

ImageVerdict CheckFwImage(std::span<const uint8_t> file) {
    const auto size = static_cast<uint32_t>(file.size());
    if (file.size() < kFwMinSize) {
        return Refuse(fmt::format(L"F/W BIN file size ({}) not reasonable!", size));
    }
    ByteCursor cursor(file);
    const Header header = ReadHeader(cursor, kFwLengthInEntry, 4);
    if (header.entries > kFwMaxEntries) {
        return TooManyEntries(L"F/W BIN", header.entries, kFwMaxEntries);
    }
    const auto length = static_cast<uint32_t>(header.payload);
    if (length <= kFwMinPayloadExclusive) {
        return Refuse(
            fmt::format(L"F/W BIN file is not correct! File size ({}) not reasonable!", length));
    }
    // The chip takes the 32-bit length, so that is the one checked and shown.
    if (length > size) {
        return Refuse(
            fmt::format(L"F/W BIN payload length ({}) exceeds file size ({})!", length, size));
    }
    cursor.Seek(size - kSignatureFromFileEnd);
    uint8_t found[4];
    for (uint8_t& b : found)
        b = cursor.U8();
    if (!std::equal(std::begin(found), std::end(found), std::begin(kSignature))) {
        return Refuse(
            fmt::format(L"Signature of F/W BIN file is not correct! ({:02X} {:02X} {:02X} {:02X})",
                        found[0], found[1], found[2], found[3]));
    }
    cursor.Seek(length - kFwMajorFromEnd);
    const uint32_t major = cursor.U8();
    cursor.Seek(length - kFwMinorFromEnd);
    const uint32_t minor = cursor.U8();
    cursor.Seek(length - kFwBuildFromEnd);
    const uint32_t build = cursor.U8();
    return {true, 0, L"", length, major << 24 | minor << 16 | build << 8};
}

}  // namespace sorv
