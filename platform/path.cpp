/*
 * Finds the running program's path and cuts a path down to its folder, each in a Windows and a
 * Linux form.
 */
#include "platform/path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include "platform/utf8.h"
#endif

#include <vector>

namespace sorv {

std::optional<std::wstring> ExecutablePath() {
#ifdef _WIN32
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
#else
    std::vector<char> buffer(512);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0) return std::nullopt;
        // readlink cuts silently and adds no terminator: when all 512 bytes are filled the path
        // may be longer, so it is read again into 1024.
        if (static_cast<size_t>(n) < buffer.size()) return FromUtf8({buffer.data(), size_t(n)});
        buffer.resize(buffer.size() * 2);
    }
#endif
}

std::wstring FolderOf(const std::wstring& path) {
#ifdef _WIN32
    const auto cut = path.find_last_of(L"\\/");
#else
    const auto cut = path.rfind(kPathSeparator);
#endif
    // The + 1 keeps the separator: "/usr/bin/app" gives "/usr/bin/".
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

}  // namespace sorv
