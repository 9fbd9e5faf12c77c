/*
 * Fills a backend's error state and chooses the number base for showing its codes.
 */
#include "gfx/gfx_error.h"

namespace sorv {

void RecordGfxError(GfxErrorState& state, int32_t code, const std::wstring& text) {
    if (state.errorCode != 0) return;
    state.errorCode = code;
    state.errorText = text;
    // Code 0 carries no driver status, so its text gets no name appended.
    if (code != 0 && state.codeNamer != nullptr) {
        state.errorText += L" (" + state.codeNamer(code) + L")";
    }
}

bool ShowGfxCodeInDecimal(int32_t code) {
    return code >= -65535 && code <= -1;
}

}  // namespace sorv
