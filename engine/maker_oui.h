#pragma once

#include <cstdint>

#ifndef SORV_MAKER_OUI_BYTES
#error "SORV_MAKER_OUI_BYTES comes from the build (CMake cache variable SORV_MAKER_OUI)"
#endif

namespace sorv {

// The tool maker's IEEE OUI, written to the chip's Source OUI field before
// any mode change.
inline constexpr uint8_t kMakerOui[3] = {SORV_MAKER_OUI_BYTES};

}  // namespace sorv
