#pragma once

#include <cstdint>
#include <string>

namespace sorv {

inline constexpr int32_t CHIP_SORV_5100 = 6;
inline constexpr int32_t CHIP_SORV_5120 = 7;
inline constexpr int32_t MODE_IROM = 1;
inline constexpr int32_t MODE_BOOT_CODE = 2;
inline constexpr int32_t MODE_APP = 3;

// What the chip told about itself; valid only after ReadChipInfo succeeded.
struct ChipInfo {
    int32_t chipType = 0;
    uint16_t chipWord = 0;  // 0..3 cut minor, 4..7 cut major, 8..11 model, 12..15 variant
    uint8_t branchId[6] = {};
    int32_t mode = 0;
    uint32_t fwVersion = 0;  // major << 24 | minor << 16 | build << 8
    uint16_t cmdbVersion = 0;
    uint32_t cmdbRevision = 0;
};

// chipType from the model code in bits 8..11: 6, 7, or 0 for any other.
int32_t ChipTypeOf(uint16_t chipWord);

std::wstring ModeText(int32_t mode);
std::wstring ChipNameText(int32_t chipType, uint16_t chipWord);
std::wstring CutText(uint16_t chipWord);
std::wstring FwVersionText(uint32_t version);
std::wstring CmdbVersionText(uint16_t cmdbVersion);
std::wstring CmdbRevisionText(uint32_t cmdbRevision);

// The chip summary shown by "Get FW Version".
std::wstring ChipInfoText(const ChipInfo& info);
// The version of a loaded F/W BIN image.
std::wstring FwImageText(uint32_t fwVersion);

}  // namespace sorv
