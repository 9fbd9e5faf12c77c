#pragma once

#include <cstdint>
#include <vector>

#include "sim/chip_model.h"

namespace sorv::sim {

// How an emulated driver hands out a DDC reply that the device sends whole:
// piece by piece, each read going on where the last one stopped, until the
// message is used up or a new exchange begins.
class DdcReplyStream {
  public:
    // A write or a closed transaction: the next read fetches a new reply.
    void Reset() { pending_.clear(); }

    // Reads up to n bytes into out (all `room` bytes of it zeroed first) from
    // the chip's reply or, without a chip, from `other` (empty: a message
    // without data). The chip's refusal when it gave no reply.
    AuxReply Read(ChipModel* chip, const std::vector<uint8_t>& other, uint8_t address, uint8_t* out,
                  uint32_t n, uint32_t room);

  private:
    std::vector<uint8_t> pending_;
    size_t position_ = 0;
};

}  // namespace sorv::sim
