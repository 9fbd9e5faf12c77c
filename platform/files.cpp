/*
 * Gives the rest of the program one set of file operations, implemented once on the Windows API
 * and once on POSIX calls, with a few shared functions around them. Reads and writes go through a
 * handle or descriptor that has been checked to be an ordinary disk file, so a device or FIFO is
 * turned away. Failures come back as a false or empty result, in many cases with a text built by
 * FileKindProblem or SystemErrorText. ReadOnlyFile owns its handle from a successful Open until
 * Close, and the whole-file read is built on it.
 */
#include "platform/files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace sorv {

// A bare file name has no folder part and needs nothing made. Missing parents are created along
// the way, and why is written only on failure.
bool MakeFolderOf(const std::wstring& path, std::string& why) {
    const std::wstring folder = FolderOf(path);
    if (folder.empty()) return true;
    std::error_code ec;
    // The return value is false when the folder already exists, so only the error code tells
    // success from failure.
    std::filesystem::create_directories(FsPath(folder), ec);
    if (ec) why = ec.message();
    return !ec;
}

// An empty text means the path is a regular file. The phrases have no subject, so the caller can
// put the path in front. Only Unreadable uses info.error; it leaves the switch for the shared
// return at the end.
std::wstring FileKindProblem(const FileInfo& info) {
    switch (info.kind) {
        case FileKind::Regular:
            return L"";
        case FileKind::Missing:
            return L"does not exist";
        case FileKind::Folder:
            return L"is a folder, not a file";
        case FileKind::Fifo:
            return L"is a FIFO, not a regular file";
        case FileKind::Device:
            return L"is a device, not a regular file";
        case FileKind::Other:
            return L"is not a regular file";
        case FileKind::Unreadable:
            break;
    }
    return L"cannot be opened: " + SystemErrorText(info.error);
}

#ifdef _WIN32

std::wstring SystemErrorText(int code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer
    // passed, hence the cast and the LocalFree below. IGNORE_INSERTS is needed because no
    // arguments are supplied for placeholders in the message. If no message is found the pointer
    // stays null, which LocalFree accepts.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring out = n > 0 ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    LocalFree(text);
    // System messages end in a full stop and a line break; "Access is denied.\r\n" becomes "Access
    // is denied", fit for the middle of a sentence.
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L'.'))
        out.pop_back();
    return out;
}

FileInfo InspectPath(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD e = GetLastError();
        // A missing parent folder reports ERROR_PATH_NOT_FOUND and counts as missing just like a
        // missing file.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            return {FileKind::Missing, 0, 0};
        return {FileKind::Unreadable, 0, static_cast<int>(e)};
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {FileKind::Folder, 0, 0};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return {FileKind::Device, 0, 0};
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
    return {FileKind::Regular, static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow,
            0};
}

bool IsDanglingLink(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return false;
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW(path.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

// Only disk files count: names such as CON or NUL open devices.
bool IsDiskFile(HANDLE h) {
    return GetFileType(h) == FILE_TYPE_DISK;
}

}  // namespace

bool AppendToFile(const std::wstring& path, std::string_view bytes, std::wstring& problem) {
    // OPEN_ALWAYS creates a missing file but keeps the contents of an existing one, and the
    // sharing flags let others read and write it meanwhile.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = SystemErrorText(static_cast<int>(GetLastError()));
        return false;
    }
    if (!IsDiskFile(file)) {
        CloseHandle(file);
        problem = L"is not a regular file";
        return false;
    }
    bool ok = SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER;
    while (ok && !bytes.empty()) {
        DWORD written = 0;
        // A write that succeeds but takes no bytes would repeat forever, so it ends the loop as a
        // failure.
        ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written > 0;
        bytes.remove_prefix(written);
    }
    // The error is fetched before CloseHandle, which could replace it.
    if (!ok) problem = SystemErrorText(static_cast<int>(GetLastError()));
    CloseHandle(file);
    return ok;
}

bool WriteWholeFile(const std::wstring& path, std::string_view bytes, bool replace,
                    std::wstring& problem) {
    // Looking at the path first gives a folder or device its own wording instead of a general open
    // error. A missing file is fine here, since it is about to be created.
    const FileInfo info = InspectPath(path);
    if (info.kind != FileKind::Missing && info.kind != FileKind::Regular) {
        problem = FileKindProblem(info);
        return false;
    }
    // CREATE_NEW fails when the file exists, so without replace nothing is overwritten.
    // CREATE_ALWAYS empties an existing file at once. Sharing mode 0 keeps others from opening it
    // until the handle is closed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                              replace ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = SystemErrorText(static_cast<int>(GetLastError()));
        return false;
    }
    bool ok = IsDiskFile(file);
    if (!ok) problem = L"is not a regular file";
    while (ok && !bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so larger contents go out in pieces of at most 1 GiB;
        // 2.5 GiB takes at least three writes.
        const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 0x40000000));
        ok = WriteFile(file, bytes.data(), chunk, &written, nullptr) && written > 0;
        if (!ok) problem = SystemErrorText(static_cast<int>(GetLastError()));
        bytes.remove_prefix(written);
    }
    CloseHandle(file);
    return ok;
}

bool DeleteFileAt(const std::wstring& path) {
    return DeleteFileW(path.c_str()) != 0;
}

bool CanCreateIn(const std::wstring& folder, std::wstring& problem) {
    // Windows ignores a folder's read-only attribute; its rights show only
    // when a file is made, so a folder is taken as it is.
    const FileInfo info = InspectPath(folder);
    if (info.kind == FileKind::Folder) return true;
    problem = FileKindProblem(info);
    return false;
}

std::optional<std::string> ReadFileHead(const std::wstring& path, size_t maxBytes) {
    // Sharing everything, deletion included, lets the head be read while another program still has
    // the file open for writing.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> head;
    if (IsDiskFile(h)) {
        // Asks for at most 1 MiB in one read, whatever maxBytes is. An empty file gives an empty
        // string, which differs from the nullopt of a failure.
        std::string bytes(std::min<size_t>(maxBytes, 0x100000), '\0');
        DWORD got = 0;
        if (ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
            bytes.resize(got);
            head = std::move(bytes);
        }
    }
    CloseHandle(h);
    return head;
}

// Closes what was open before, so one object can serve several files in turn. Other readers are
// let in, but no one can open the file for writing while it is held.
bool ReadOnlyFile::Open(const std::wstring& path) {
    Close();
    problem_.clear();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved first, because InspectPath makes system calls of its own that can replace the last
        // error.
        const DWORD e = GetLastError();
        FileInfo info = InspectPath(path);
        // A folder or device explains the failure by its kind. For a regular or missing path the
        // open's own error says more: a file locked by another program becomes Unreadable with
        // that error's text.
        if (info.kind == FileKind::Regular || info.kind == FileKind::Missing) {
            info = {e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? FileKind::Missing
                                                                           : FileKind::Unreadable,
                    0, static_cast<int>(e)};
        }
        problem_ = FileKindProblem(info);
        return false;
    }
    if (!IsDiskFile(h)) {
        CloseHandle(h);
        problem_ = L"is not a regular file";
        return false;
    }
    handle_ = h;
    return true;
}

std::optional<uint64_t> ReadOnlyFile::Size() const {
    LARGE_INTEGER size;
    if (handle_ == nullptr || !GetFileSizeEx(handle_, &size)) return std::nullopt;
    return static_cast<uint64_t>(size.QuadPart);
}

// May return less than asked, since one call reads at most 1 GiB. 0 stands for the end of the
// file, a failed read or no open file.
size_t ReadOnlyFile::Read(uint8_t* buffer, size_t length) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<size_t>(length, 0x40000000));
    if (handle_ == nullptr || !ReadFile(handle_, buffer, want, &got, nullptr)) return 0;
    return got;
}

bool ReadOnlyFile::Seek(uint64_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return handle_ != nullptr && SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN);
}

// Resetting the handle makes a second Close harmless, which Open and the destructor rely on.
void ReadOnlyFile::Close() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
}

#else

std::wstring SystemErrorText(int code) {
    return FromUtf8(std::strerror(code));
}

namespace {

// Whatever the tests do not name, such as a socket, is Other.
FileKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISFIFO(mode)) return FileKind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
    return FileKind::Other;
}

// Opens without ever blocking (a FIFO with no writer would), then accepts
// only a regular file and makes the descriptor blocking again.
int OpenRegular(const std::wstring& path, int flags, mode_t mode, std::wstring& problem) {
    // O_NOCTTY stops a terminal from becoming the process's controlling terminal, and O_CLOEXEC
    // keeps the descriptor out of programs started later. The mode matters only when O_CREAT makes
    // the file.
    const int fd =
        open(NativePathBytes(path).c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        const int e = errno;
        problem = FileKindProblem({e == ENOENT ? FileKind::Missing : FileKind::Unreadable, 0, e});
        // Opening a FIFO for writing without a reader gives ENXIO, and opening a folder for
        // writing gives EISDIR. Inspecting the path then names the real kind instead of the
        // system's text.
        if (e == ENXIO || e == EISDIR) problem = FileKindProblem(InspectPath(path));
        return -1;
    }
    // The kind is taken from the open descriptor, not the path, so the file checked is the file
    // used even if the path is changed in between.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        problem = FileKindProblem({FileKind::Unreadable, 0, errno});
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = FileKindProblem({KindOf(st.st_mode), 0, 0});
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Writes the bytes (when ok so far) and closes the descriptor; a close that
// fails loses what was written, so it fails the write too.
bool WriteAllAndClose(int fd, std::string_view bytes, bool ok, std::wstring& problem) {
    while (ok && !bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        ok = n > 0;
        if (ok) bytes.remove_prefix(static_cast<size_t>(n));
    }
    // When ok was already false on entry, errno still has to be that of the caller's failed step,
    // so nothing may come between that step and this call.
    if (!ok) problem = SystemErrorText(errno);
    if (close(fd) != 0 && ok) {
        ok = false;
        problem = SystemErrorText(errno);
    }
    return ok;
}

}  // namespace

// stat follows links, so a link is described by its target, and one whose target is gone counts as
// Missing. Only regular files report a size; other kinds give 0.
FileInfo InspectPath(const std::wstring& path) {
    struct stat st;
    if (stat(NativePathBytes(path).c_str(), &st) != 0) {
        if (errno == ENOENT) return {FileKind::Missing, 0, ENOENT};
        return {FileKind::Unreadable, 0, errno};
    }
    const FileKind kind = KindOf(st.st_mode);
    return {kind, kind == FileKind::Regular ? static_cast<uint64_t>(st.st_size) : 0, 0};
}

bool IsDanglingLink(const std::wstring& path) {
    struct stat st;
    const std::string bytes = NativePathBytes(path);
    // lstat looks at the link itself and stat at what it leads to. A path is dangling when the
    // first finds a link and the second fails for whatever reason.
    return lstat(bytes.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(bytes.c_str(), &st) != 0;
}

bool AppendToFile(const std::wstring& path, std::string_view bytes, std::wstring& problem) {
    // O_APPEND moves to the end of the file before every write, so no seek is needed. The mode
    // 0644 is narrowed by the process's umask and applies only to a new file.
    const int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_APPEND, 0644, problem);
    if (fd < 0) return false;
    return WriteAllAndClose(fd, bytes, true, problem);
}

bool WriteWholeFile(const std::wstring& path, std::string_view bytes, bool replace,
                    std::wstring& problem) {
    // O_EXCL makes the open fail when the path exists, so without replace nothing is overwritten.
    // O_TRUNC is left out because the file is emptied only once OpenRegular has accepted it.
    const int flags = O_WRONLY | O_CREAT | (replace ? 0 : O_EXCL);
    const int fd = OpenRegular(path, flags, 0644, problem);
    if (fd < 0) return false;
    // A failed truncation is passed on as ok = false: nothing is written, the descriptor is still
    // closed and errno supplies the reason.
    return WriteAllAndClose(fd, bytes, ftruncate(fd, 0) == 0, problem);
}

bool DeleteFileAt(const std::wstring& path) {
    return unlink(NativePathBytes(path).c_str()) == 0;
}

bool CanCreateIn(const std::wstring& folder, std::wstring& problem) {
    // Making an entry in a folder takes both write and search permission on it.
    if (access(NativePathBytes(folder).c_str(), W_OK | X_OK) == 0) return true;
    problem = L"its folder cannot be written: " + SystemErrorText(errno);
    return false;
}

bool ReadOnlyFile::Open(const std::wstring& path) {
    Close();
    problem_.clear();
    // OpenRegular returns -1 on failure, the same value Close leaves, so a failed Open leaves the
    // object closed with its reason in problem_.
    fd_ = OpenRegular(path, O_RDONLY, 0, problem_);
    return fd_ >= 0;
}

std::optional<uint64_t> ReadOnlyFile::Size() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

size_t ReadOnlyFile::Read(uint8_t* buffer, size_t length) {
    if (fd_ < 0) return 0;
    ssize_t n;
    // A signal that arrives before any data interrupts the read with EINTR; that is no failure, so
    // the read is repeated.
    do {
        n = read(fd_, buffer, length);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

bool ReadOnlyFile::Seek(uint64_t offset) {
    return fd_ >= 0 && lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void ReadOnlyFile::Close() {
    if (fd_ >= 0) close(fd_);
    // Closed is -1 and not 0, since 0 is a valid descriptor.
    fd_ = -1;
}

#endif

ReadOnlyFile::~ReadOnlyFile() {
    Close();
}

#ifndef _WIN32
std::optional<std::string> ReadFileHead(const std::wstring& path, size_t maxBytes) {
    ReadOnlyFile file;
    if (!file.Open(path)) return std::nullopt;
    std::string bytes(maxBytes, '\0');
    size_t got = 0;
    // One read may return fewer bytes than asked, so it goes on until maxBytes are in or the file
    // ends. The string is then cut to what arrived.
    while (got < maxBytes) {
        const size_t n = file.Read(reinterpret_cast<uint8_t*>(bytes.data()) + got, maxBytes - got);
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}
#endif

std::optional<std::string> ReadWholeFile(const std::wstring& path, uint64_t maxSize) {
    ReadOnlyFile file;
    if (!file.Open(path)) return std::nullopt;
    const auto size = file.Size();
    // Turns away a file that is too large before any of it is read; one of exactly maxSize bytes
    // is accepted.
    if (!size || *size > maxSize) return std::nullopt;
    std::string bytes;
    uint8_t chunk[65536];
    size_t n;
    // The file can grow after its size was taken, so the limit is kept here as well. The loop
    // stops once the limit is passed, at most one chunk beyond it, and the check below then gives
    // up the result instead of cutting it short.
    while ((n = file.Read(chunk, sizeof chunk)) > 0 && bytes.size() <= maxSize)
        bytes.append(chunk, chunk + n);
    if (bytes.size() > maxSize) return std::nullopt;
    return bytes;
}

// For callers that need only success or failure; the reason is dropped.
bool AppendToFile(const std::wstring& path, std::string_view bytes) {
    std::wstring problem;
    return AppendToFile(path, bytes, problem);
}

}  // namespace sorv
