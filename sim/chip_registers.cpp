/*
 * Turns single DPCD addresses into register values and back. NativeReadAt calls ReadByte for each
 * byte, and the first matching range answers, so the order of its checks decides where ranges
 * overlap. WriteByte gets what NativeWriteAt has not routed elsewhere and acts on the failure
 * marker alone.
 */
#include "sim/chip_model.h"

#include <algorithm>
#include <cstring>

#include "sim/chip_registers.h"

namespace sorv::sim {

using namespace chip;

// A stuck register keeps showing what it showed before it would have taken
// the value it never reaches.
uint8_t ChipModel::Shown(uint32_t reg, uint8_t value) {
    // Holds what the last read showed, not what the register last held: a value that came and went
    // between two reads is not remembered. It starts at 0.
    uint8_t& last = reg == kSinkMode ? lastShown50D_ : lastShown50E_;
    for (const StuckRegister& s : faults_.stuck) {
        if (s.reg == reg && s.value == value) return last;
    }
    last = value;
    return value;
}

std::vector<uint8_t> ChipModel::InfoBlock() const {
    std::vector<uint8_t> b(kInfoBlockEnd - kInfoBlock, 0);
    if (mode_ == Mode::Irom) {
        std::memcpy(b.data(), "SORV", 4);
        b[4] = static_cast<uint8_t>(config_.chipWord >> 8);
        b[6] = static_cast<uint8_t>(config_.chipWord);
    } else {
        std::memcpy(b.data(), "TX510", 5);
        // The version bytes are not in order: 0x01020300 puts 0x01 in b[7], 0x02 in b[8] and 0x03
        // in b[5].
        b[5] = static_cast<uint8_t>(fwVersion_ >> 8);
        b[6] = static_cast<uint8_t>(config_.chipWord);
        b[7] = static_cast<uint8_t>(fwVersion_ >> 24);
        b[8] = static_cast<uint8_t>(fwVersion_ >> 16);
        b[9] = static_cast<uint8_t>(config_.chipWord >> 8);
    }
    if (faults_.branchId) {
        // Zeroed first, so an ID shorter than six bytes is padded with zeros.
        std::fill_n(b.begin(), 6, 0);
        std::copy_n(faults_.branchId->begin(), std::min<size_t>(6, faults_.branchId->size()),
                    b.begin());
    }
    return b;
}

uint8_t ChipModel::ReadByte(uint32_t address) {
    // Must come before the information block, whose tail these bytes cover while the CMDB is
    // ready. The range may span at most the five bytes of the array.
    if (address >= kCmdbBlock && address < kInfoBlockEnd && sink_ == kCmdbReady) {
        const uint8_t cmdb[] = {static_cast<uint8_t>(config_.cmdbVersion >> 8),
                                static_cast<uint8_t>(config_.cmdbVersion),
                                static_cast<uint8_t>(config_.cmdbRevision >> 16),
                                static_cast<uint8_t>(config_.cmdbRevision >> 8),
                                static_cast<uint8_t>(config_.cmdbRevision)};
        return cmdb[address - kCmdbBlock];
    }
    if (address < sizeof kReceiverCaps) return kReceiverCaps[address];
    if (address == kSinkCount) return config_.sinkCount;
    // The Source OUI reads back as written: a source checks whose it is.
    if (address >= kSourceOui && address < kSourceOui + kSourceOuiSize)
        return address - kSourceOui < oui_.size() ? oui_[address - kSourceOui] : 0;
    if (address >= kInfoBlock && address < kInfoBlockEnd) return InfoBlock()[address - kInfoBlock];
    if (address == kSinkMode) return Shown(kSinkMode, sink_);
    if (address == kCmdStatus) return Shown(kCmdStatus, cmd_);
    if (address >= kWindow && address < kFlashInfoEnd && flashInfoValid_) {
        const uint16_t words[] = {config_.flashId, config_.flashSizeKb, config_.eraseHintMs};
        // Words go out low byte first: a size of 1024 (0x0400) reads as 0x00, then 0x04.
        const uint16_t w = words[(address - kWindow) / 2];
        return static_cast<uint8_t>((address & 1) ? w >> 8 : w);
    }
    return 0;
}

void ChipModel::WriteByte(uint32_t address, uint8_t value) {
    // The failure marker ends the update the chip was in: it restarts.
    if (address == kCmdStatus && value == kIspFailed) {
        // Recorded even where hung_ or ignoreMarker rules out the restart.
        failureMarked_ = true;
        cmd_ = kIspFailed;
        if (!hung_ && !faults_.ignoreMarker) Restart();
    }
}

}  // namespace sorv::sim
