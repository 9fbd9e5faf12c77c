/*
 * Renders chip bytes as escaped text, alone or inside the branch ID mismatch message.
 */
#include "gfx/branch_id.h"

#include <fmt/xchar.h>

namespace sorv {

std::wstring ChipBytesText(const uint8_t* bytes, size_t length) {
    std::wstring out;
    for (size_t i = 0; i < length && bytes[i] != 0; ++i) {
        const uint8_t b = bytes[i];
        // Escaping the backslash too keeps the output unambiguous: bytes 41 5C 0A become
        // A\x5C\x0A.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += static_cast<wchar_t>(b);
        } else {
            out += fmt::format(L"\\x{:02X}", b);
        }
    }
    return out;
}

std::wstring BranchIdMismatchText(const uint8_t* id) {
    return fmt::format(L"DPCD branch ID string \"{}\" not matched!", ChipBytesText(id, 6));
}

}  // namespace sorv
