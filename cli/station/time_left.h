#pragma once

#include <cstdint>
#include <string>

namespace sorv::cli {

// "m:ss" left for bytesLeft, from the rate seen (movedBytes in movedSeconds)
// once it has run long enough to tell, before that from a link check's
// prediction (seconds a byte; 0 for none); "--:--" while neither tells.
std::string TimeLeftText(uint64_t bytesLeft, uint64_t movedBytes, double movedSeconds,
                         double predictedSecondsPerByte);

}  // namespace sorv::cli
