#pragma once

#include <cstdint>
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

// A file opened for reading, shared with other readers only. Folders and
// anything else that is not a plain file do not open.
class ReadOnlyFile {
  public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool Open(const std::wstring& path);
    std::optional<uint64_t> Size() const;
    // Reads up to length bytes; returns how many came (0 at the end or on error).
    size_t Read(uint8_t* buffer, size_t length);
    void Close();

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Deletes a file; false when it was not there or could not be deleted.
bool DeleteFileAt(const std::wstring& path);

}  // namespace sorv
