/*
 * Turns the numbers of a ChipInfo into display text. The chip word is taken apart by shifts and
 * masks: model in bits 8 to 11, variant in bits 12 to 15, cut in the low byte. ChipInfoText joins
 * the pieces according to the mode, and a zero version or an unknown code gives empty text instead
 * of an error.
 */
#include <fmt/xchar.h>

#include "engine/chip_info.h"

namespace sorv {
namespace {

// Model and variant codes of the chip word.
struct ModelCode {
    unsigned code;
    int32_t chipType;
    const wchar_t* name;
};
constexpr ModelCode kModels[] = {{0, CHIP_SORV_5100, L"Sorv_5100"},
                                 {5, CHIP_SORV_5120, L"Sorv_5120"}};

struct VariantCode {
    unsigned code;
    const wchar_t* suffix;
};
constexpr VariantCode kVariants[] = {{8, L"_Adv-Dev"}, {4, L"_HDCP-Facs"}};

}  // namespace

// For 0x8512 the model code is 5, which gives CHIP_SORV_5120; the variant bits play no part. A
// code outside the table, such as 3, gives 0.
int32_t ChipTypeOf(uint16_t chipWord) {
    for (const ModelCode& m : kModels) {
        if (((chipWord >> 8) & 0xF) == m.code) return m.chipType;
    }
    return 0;
}

std::wstring ModeText(int32_t mode) {
    switch (mode) {
        case MODE_IROM:
            return L"iROM";
        case MODE_BOOT_CODE:
            return L"Boot-Code";
        case MODE_APP:
            return L"App";
        default:
            return L"";
    }
}

std::wstring ChipNameText(int32_t chipType, uint16_t chipWord) {
    for (const ModelCode& m : kModels) {
        if (m.chipType != chipType) continue;
        std::wstring name = m.name;
        for (const VariantCode& v : kVariants) {
            // The whole variant code is compared, not single bits: 8 adds its suffix, while 0xC
            // adds none.
            if (((chipWord >> 12) & 0xF) == v.code) name += v.suffix;
        }
        return name;
    }
    return L"";
}

std::wstring CutText(uint16_t chipWord) {
    // The low byte 0x12 reads as cut 1.2.
    return fmt::format(L"{}.{}", (chipWord >> 4) & 0xF, chipWord & 0xF);
}

std::wstring FwVersionText(uint32_t version) {
    if (version == 0) return L"";
    // The lowest byte is not shown: 0x02010700 becomes 2.001.007.
    return fmt::format(L"{}.{:03}.{:03}", version >> 24, (version >> 16) & 0xFF,
                       (version >> 8) & 0xFF);
}

std::wstring CmdbVersionText(uint16_t cmdbVersion) {
    if (cmdbVersion == 0) return L"";
    // The minor part is padded to two digits, so 0x0105 becomes 1.05.
    return fmt::format(L"{}.{:02}", cmdbVersion >> 8, cmdbVersion & 0xFF);
}

std::wstring CmdbRevisionText(uint32_t cmdbRevision) {
    if (cmdbRevision == 0) return L"";
    return fmt::format(L"{}.{}.{}", (cmdbRevision >> 16) & 0xFF, (cmdbRevision >> 8) & 0xFF,
                       cmdbRevision & 0xFF);
}

std::wstring ChipInfoText(const ChipInfo& info) {
    // The closing space is part of the text, so leaving out the cut leaves no gap before what
    // follows.
    const std::wstring cut =
        info.chipWord != 0 ? fmt::format(L"(on cut{}) ", CutText(info.chipWord)) : L"";
    const std::wstring name = ChipNameText(info.chipType, info.chipWord);
    if (info.mode == MODE_APP) {
        std::wstring text = fmt::format(L"{} {} {}: v{} {}\r\n", name, cut, ModeText(MODE_APP),
                                        FwVersionText(info.fwVersion), L"");
        if (info.cmdbVersion != 0) {
            const std::wstring revision =
                info.cmdbRevision != 0
                    ? fmt::format(L"(Rev: {})", CmdbRevisionText(info.cmdbRevision))
                    : L"";
            text += fmt::format(L"CMDB: v{} {}", CmdbVersionText(info.cmdbVersion), revision);
        } else {
            text += L"No CMDB!";
        }
        return text;
    }
    if (info.mode == MODE_IROM) return fmt::format(L"{} iROM {}", name, cut);
    // Any mode other than App and iROM, boot code included, has no summary.
    return L"";
}

std::wstring FwImageText(uint32_t fwVersion) {
    if (fwVersion == 0) return L"";
    return fmt::format(L"v{} {}", FwVersionText(fwVersion), L"");
}

}  // namespace sorv
