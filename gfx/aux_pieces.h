#pragma once

#include <algorithm>
#include <cstdint>

#include "gfx/gfx_lib.h"

namespace sorv {

// One AUX transaction carries at most 16 bytes.
inline constexpr int32_t kAuxPieceSize = 16;

// Cuts a transfer into AUX pieces, calling piece(address, offset, size) for
// each until one fails. A missing buffer or a length of 0 is a bad argument;
// a negative length transfers nothing.
template <class Piece>
GfxStatus ForEachAuxPiece(uint32_t address, const void* buffer, int32_t length, Piece piece,
                          int32_t pieceSize = kAuxPieceSize) {
    if (buffer == nullptr || length == 0) return GFX_BAD_ARGUMENT;
    for (int32_t offset = 0; offset < length; offset += pieceSize) {
        const int32_t size = std::min(pieceSize, length - offset);
        const GfxStatus status = piece(address + static_cast<uint32_t>(offset), offset, size);
        if (status != GFX_OK) return status;
    }
    return GFX_OK;
}

}  // namespace sorv
