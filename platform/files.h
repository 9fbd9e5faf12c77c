#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorv {

// Opens the file (creating it when missing) shared for reading and writing by
// others, writes the bytes at its end and closes it again. False when the file
// could not be opened or written.
bool AppendToFile(const std::wstring& path, std::string_view bytes);

// The whole content of a regular file, read shared with other readers only;
// nothing when it cannot be opened (missing, a folder, no right) or read.
std::optional<std::string> ReadWholeFile(const std::wstring& path);

// Deletes a file; false when it was not there or could not be deleted.
bool DeleteFileAt(const std::wstring& path);

}  // namespace sorv
