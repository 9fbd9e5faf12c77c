#include <cstring>

#include "engine/dpcd.h"
#include "engine/isp_engine.h"
#include "gfx/branch_id.h"

namespace sorv {
namespace {

// Byte positions in the F/W info block read at 0x503.
constexpr int kIdChar5 = 4;       // 0x507: iROM: high byte of the chip word
constexpr int kIdChar6Build = 5;  // 0x508: App: build number
constexpr int kHwRevision = 6;    // 0x509: low byte of the chip word
constexpr int kFwMajor = 7;       // 0x50A
constexpr int kFwMinor = 8;       // 0x50B
constexpr int kChipSpecific = 9;  // 0x50C: App: high byte of the chip word

}  // namespace

GfxStatus IspEngine::ReadFwInfoDpcd(uint8_t id[6], uint16_t& word, uint32_t& version) {
    uint8_t block[dpcd::kFwInfoLength] = {};
    const GfxStatus status = Read(dpcd::kFwInfo, block, dpcd::kFwInfoLength);
    if (status != GFX_OK) return status;
    std::memcpy(id, block, 6);
    word = static_cast<uint16_t>(block[kChipSpecific] << 8 | block[kHwRevision]);
    version = static_cast<uint32_t>(block[kFwMajor]) << 24 |
              static_cast<uint32_t>(block[kFwMinor]) << 16 |
              static_cast<uint32_t>(block[kIdChar6Build]) << 8;
    return GFX_OK;
}

bool IspEngine::ReadCmdbInfo(uint16_t& cmdbVersion, uint32_t& cmdbRevision) {
    cmdbVersion = 0;
    cmdbRevision = 0;
    const bool ready = WaitCmdbInfoReady();
    if (ready) {
        uint8_t b[dpcd::kCmdbInfoLength] = {};
        if (Read(dpcd::kCmdbInfo, b, dpcd::kCmdbInfoLength) == GFX_OK) {
            cmdbVersion = static_cast<uint16_t>(b[0] << 8 | b[1]);
            cmdbRevision =
                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 8 | b[4];
        }
    }
    WriteSinkMode(dpcd::kSinkCmdbDone, false);
    return ready;
}

bool IspEngine::ReadChipInfo(ChipInfo& info, bool withCmdb) {
    ClearLastError();
    info = ChipInfo{};
    uint8_t id[6] = {};
    uint16_t word = 0;
    uint32_t version = 0;
    const GfxStatus status = ReadFwInfoDpcd(id, word, version);
    if (status != GFX_OK) {
        RecordError(status, L"Failed to read F/W info DPCD!");
        return false;
    }
    std::memcpy(info.branchId, id, 5);
    info.branchId[5] = 0;
    info.chipWord = static_cast<uint16_t>(word & 0xFF);

    if (IsIromId(id)) {
        info.mode = MODE_IROM;
        info.chipWord = static_cast<uint16_t>(id[kIdChar5] << 8 | (word & 0xFF));
    } else if (IsAppId(id)) {
        info.mode = MODE_APP;
        info.fwVersion = version;
        info.chipWord = word;
        // A chip without CMDB information is still identified.
        if (withCmdb) ReadCmdbInfo(info.cmdbVersion, info.cmdbRevision);
    } else {
        info.chipType = 0;
        RecordError(GFX_BAD_REPLY, BranchIdMismatchText(id));
        return false;
    }
    info.chipType = ChipTypeOf(info.chipWord);
    return true;
}

}  // namespace sorv
