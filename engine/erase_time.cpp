/*
 * Stores the flash erase time in milliseconds, keeping 0 and holding other values to 500 through
 * 30000, so the cast to 16 bits loses nothing.
 */
#include "engine/isp_engine.h"

namespace sorv {
namespace {

constexpr uint32_t kMinEraseTimeMs = 500;
constexpr uint32_t kMaxEraseTimeMs = 30000;

}  // namespace

void IspEngine::SetFlashEraseTime(uint32_t ms) {
    if (ms == 0) {
        flashEraseTime = 0;
    } else if (ms < kMinEraseTimeMs) {
        flashEraseTime = kMinEraseTimeMs;
    } else if (ms > kMaxEraseTimeMs) {
        flashEraseTime = kMaxEraseTimeMs;
    } else {
        flashEraseTime = static_cast<uint16_t>(ms);
    }
}

}  // namespace sorv
