#pragma once

#include <cstdint>

#include "sorv_release_settings.h"  // SORV_MAKER_OUI_BYTES, the cache variable SORV_MAKER_OUI

namespace sorv {

// The tool maker's IEEE OUI, written to the chip's Source OUI field before
// any mode change.
inline constexpr uint8_t kMakerOui[3] = {SORV_MAKER_OUI_BYTES};

}  // namespace sorv
