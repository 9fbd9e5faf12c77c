#pragma once

#include <cstdint>
#include <string>

namespace sorv {

// Largest DDC reply message any backend returns.
inline constexpr uint16_t kMaxDdcReplySize = 131;

// A backend's error state: the first recorded error wins until cleared.
struct GfxErrorState {
    // Names a driver status code; the Intel backend appends that name to the
    // text it records. Null for backends that add nothing.
    using CodeNamer = std::wstring (*)(int32_t code);

    int32_t errorCode = 0;
    std::wstring errorText;
    CodeNamer codeNamer = nullptr;

    void Clear() {
        errorCode = 0;
        errorText.clear();
    }
};

// Records code and text unless an error with a non-zero code is held already.
// A code of 0 replaces the text but leaves the code at 0.
void RecordGfxError(GfxErrorState& state, int32_t code, const std::wstring& text);

// How callers show a backend's code: decimal in -65535..-1, else hexadecimal.
bool ShowGfxCodeInDecimal(int32_t code);

}  // namespace sorv
