#pragma once

#include <cstdint>
#include <vector>

#include "gfx/gfx_lib.h"

namespace sorv {

// The check's reads on a good link over this backend: the link model plus
// the pauses the backend itself takes, found by the same check on the
// backend's emulation with the model's link (microseconds a read, on average).
double ModelReadUs(GfxVendor backend);

// An update's time on a port, from a dry run of the same images over the
// backend's emulation on virtual time: the run's own waits, its transactions
// and the backend's pauses as they are; each transaction then takes
// extraUs more, what the link check measured beyond the model. The chip's
// own times (erase, window processing, validation) are the emulation's, a
// guess until field figures replace them.
struct UpdatePrediction {
    bool ok = false;
    double seconds = 0;         // on this link
    double modelSeconds = 0;    // on a good one
    double sendingSeconds = 0;  // of `seconds`, the time the bytes move
    uint64_t transactions = 0;
};
UpdatePrediction PredictUpdate(GfxVendor backend, bool iromMode, const std::vector<uint8_t>& driver,
                               const std::vector<uint8_t>& fw, uint32_t flashEraseTime,
                               double extraUs);

}  // namespace sorv
