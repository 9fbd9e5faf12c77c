#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorv {

// What a path names, looked at without opening it (so a FIFO never blocks).
enum class FileKind { Missing, Regular, Folder, Fifo, Device, Other, Unreadable };

struct FileInfo {
    FileKind kind = FileKind::Missing;
    uint64_t size = 0;  // regular files only
    int error = 0;      // the system's code when the path could not be looked at
};
FileInfo InspectPath(const std::wstring& path);
// A symbolic link whose target does not exist: opening it for writing would
// make a file somewhere else.
bool IsDanglingLink(const std::wstring& path);

// Why a path is not a regular file that can be opened, in a few words
// ("no such file", "is a folder", ...); empty for a regular file.
std::wstring FileKindProblem(const FileInfo& info);
// The system's text for an error code of the file functions below.
std::wstring SystemErrorText(int code);

// Opens the file (creating it when missing) shared for reading and writing by
// others, writes the bytes at its end and closes it again. False when the file
// could not be opened or written.
bool AppendToFile(const std::wstring& path, std::string_view bytes);
// The same, with the reason when it fails.
bool AppendToFile(const std::wstring& path, std::string_view bytes, std::wstring& problem);

// Writes a whole file: a new one, or with replace an existing regular file.
// Never follows into a FIFO, device or folder. The reason on failure.
bool WriteWholeFile(const std::wstring& path, std::string_view bytes, bool replace,
                    std::wstring& problem);

// The whole content of a regular file of at most maxSize bytes, read shared
// with other readers only; nothing when it cannot be opened (missing, a
// folder, no right, not a regular file, too large) or read.
std::optional<std::string> ReadWholeFile(const std::wstring& path, uint64_t maxSize = UINT64_MAX);

// Up to maxBytes from the start of a regular file, read even while other
// programs have it open for writing (a log, a lock file); nothing when it
// cannot be opened.
std::optional<std::string> ReadFileHead(const std::wstring& path, size_t maxBytes);

// A regular file opened for reading, shared with other readers only. Folders,
// FIFOs, devices and anything else that is not a plain file do not open, and
// opening never blocks.
class ReadOnlyFile {
  public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool Open(const std::wstring& path);
    // Why the last Open failed, in a few words.
    const std::wstring& Problem() const { return problem_; }
    std::optional<uint64_t> Size() const;
    // Reads up to length bytes; returns how many came (0 at the end or on error).
    size_t Read(uint8_t* buffer, size_t length);
    // Moves to offset bytes from the start; false on error.
    bool Seek(uint64_t offset);
    void Close();

  private:
    std::wstring problem_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Whether a new file could be made in the folder, without making one; the
// reason when not.
bool CanCreateIn(const std::wstring& folder, std::wstring& problem);

// Makes the folder a file is to go in, with its parents, when missing;
// false with the system's reason.
bool MakeFolderOf(const std::wstring& path, std::string& why);

// Deletes a file; false when it was not there or could not be deleted.
bool DeleteFileAt(const std::wstring& path);

}  // namespace sorv
