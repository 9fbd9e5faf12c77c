#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sorv {

// File names as the program's wide text, without loss. On Linux a name is
// bytes, not always UTF-8: each byte that is not part of valid UTF-8 is kept
// as U+DC80 + byte (a lone surrogate, which valid text never holds) and turns
// back into that byte when the file is opened.

// A path from the command line (UTF-8, or raw bytes on Linux).
std::wstring PathFromArg(std::string_view arg);
// A path held in an environment variable (name in ASCII); empty when the
// variable is unset or empty.
std::wstring PathFromEnv(const char* name);
// The bytes the Linux system calls take for a path.
std::string NativePathBytes(std::wstring_view path);
// A path for the standard library's file functions, converted without loss.
std::filesystem::path FsPath(const std::wstring& path);
// UTF-8 to show a text or path: kept bytes appear as \xNN.
std::string DisplayText(std::wstring_view text);

}  // namespace sorv
