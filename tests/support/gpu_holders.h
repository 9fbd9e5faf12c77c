#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/utf8.h"

namespace sorv::test {

// How many runs the shared holder count in the lock folder lists as keeping
// the card awake now.
inline int GpuHolders(const std::wstring& lockFolder, const std::string& card = "card0") {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(ToUtf8(lockFolder))) {
        if (!e.path().filename().string().starts_with("sorvisp-gpu-" + card)) continue;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);)
            n += line.starts_with("holder ") ? 1 : 0;
    }
    return n;
}

}  // namespace sorv::test
