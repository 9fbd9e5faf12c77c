#include "platform/files.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/utf8.h"
#endif

namespace sorv {

#ifdef _WIN32

bool AppendToFile(const std::wstring& path, std::string_view bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER;
    while (ok && !bytes.empty()) {
        DWORD written = 0;
        ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written > 0;
        bytes.remove_prefix(written);
    }
    CloseHandle(file);
    return ok;
}

bool DeleteFileAt(const std::wstring& path) {
    return DeleteFileW(path.c_str()) != 0;
}

bool ReadOnlyFile::Open(const std::wstring& path) {
    Close();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = h;
    return true;
}

std::optional<uint64_t> ReadOnlyFile::Size() const {
    LARGE_INTEGER size;
    if (handle_ == nullptr || !GetFileSizeEx(handle_, &size)) return std::nullopt;
    return static_cast<uint64_t>(size.QuadPart);
}

size_t ReadOnlyFile::Read(uint8_t* buffer, size_t length) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<size_t>(length, 0x40000000));
    if (handle_ == nullptr || !ReadFile(handle_, buffer, want, &got, nullptr)) return 0;
    return got;
}

void ReadOnlyFile::Close() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
}

#else

bool AppendToFile(const std::wstring& path, std::string_view bytes) {
    const int fd = open(ToUtf8(path).c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && !bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        ok = n > 0;
        if (ok) bytes.remove_prefix(static_cast<size_t>(n));
    }
    return close(fd) == 0 && ok;
}

bool DeleteFileAt(const std::wstring& path) {
    return unlink(ToUtf8(path).c_str()) == 0;
}

bool ReadOnlyFile::Open(const std::wstring& path) {
    Close();
    const int fd = open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

std::optional<uint64_t> ReadOnlyFile::Size() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

size_t ReadOnlyFile::Read(uint8_t* buffer, size_t length) {
    if (fd_ < 0) return 0;
    const ssize_t n = read(fd_, buffer, length);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void ReadOnlyFile::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

#endif

ReadOnlyFile::~ReadOnlyFile() {
    Close();
}

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
    ReadOnlyFile file;
    if (!file.Open(path)) return std::nullopt;
    std::string bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = file.Read(chunk, sizeof chunk)) > 0)
        bytes.append(chunk, chunk + n);
    return bytes;
}

}  // namespace sorv
