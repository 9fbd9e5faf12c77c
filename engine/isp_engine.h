#pragma once

#include <cstdint>

namespace sorv {

// The chip update engine. Each program holds one static instance; tests and
// the command line may make their own.
class IspEngine {
  public:
    // Stores the erase wait from the settings: 500 ms at the least, 30 s at
    // the most, 0 for none.
    void SetFlashEraseTime(uint32_t ms);

    uint16_t flashEraseTime = 0;
    bool printTimeStamp = true;
};

}  // namespace sorv
