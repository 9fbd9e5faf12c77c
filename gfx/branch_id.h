#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace sorv {

// The branch device identification string at DPCD 0x503, by which the chip
// family names itself: "SORV" from the boot ROM, "TX510" from the firmware.
inline constexpr uint32_t kBranchIdAddress = 0x503;
inline constexpr char kIromId[] = "SORV";  // 4 bytes compared
inline constexpr char kAppId[] = "TX510";  // 5 bytes compared

inline bool IsIromId(const uint8_t* id) {
    return std::memcmp(id, kIromId, 4) == 0;
}
inline bool IsAppId(const uint8_t* id) {
    return std::memcmp(id, kAppId, 5) == 0;
}

// Bytes a chip sent, up to the first zero byte, as text that is safe on a
// terminal and in a log: printable ASCII as it is, any other byte (and the
// backslash) as \xNN.
std::wstring ChipBytesText(const uint8_t* bytes, size_t length);

// "DPCD branch ID string \"%s\" not matched!" with the bytes up to the first
// zero byte, at most six, as ChipBytesText shows them.
std::wstring BranchIdMismatchText(const uint8_t* id);

}  // namespace sorv
