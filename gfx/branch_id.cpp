#include "gfx/branch_id.h"

#include <fmt/xchar.h>

namespace sorv {

std::wstring BranchIdMismatchText(const uint8_t* id) {
    std::wstring shown;
    for (int i = 0; i < 6 && id[i] != 0; ++i)
        shown += static_cast<wchar_t>(id[i]);
    return fmt::format(L"DPCD branch ID string \"{}\" not matched!", shown);
}

}  // namespace sorv
