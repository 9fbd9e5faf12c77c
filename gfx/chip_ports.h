#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/gfx_lib.h"

namespace sorv {

// A backend whose scan takes the port setting it is given, and that can say
// which ports it has: then a station asks each one for the chip, where the
// scan alone stops at the first.
class ChipPortLister {
  public:
    virtual std::vector<uint32_t> PortIds() = 0;

  protected:
    ~ChipPortLister() = default;
};

// The ports with a chip behind an initialised backend: each listed port
// scanned alone, or, for a backend that cannot list them, the one its scan
// finds (none: empty). The report gets the scans' lines.
std::vector<uint32_t> FindChipPorts(GfxLib& backend, int32_t mode, uint8_t ddcAddress,
                                    std::wstring& report);

}  // namespace sorv
