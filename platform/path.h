#pragma once

#include <optional>
#include <string>

namespace sorv {

#ifdef _WIN32
inline constexpr wchar_t kPathSeparator = L'\\';
#else
inline constexpr wchar_t kPathSeparator = L'/';
#endif

// Full path of the running program, or nothing when the platform cannot tell.
std::optional<std::wstring> ExecutablePath();

// The folder part of a path, with its trailing separator; empty when the
// path holds no separator.
std::wstring FolderOf(const std::wstring& path);

}  // namespace sorv
