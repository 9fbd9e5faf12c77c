#include "platform/process_lock.h"

#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/utf8.h"

#ifdef _WIN32
#include <windows.h>

// sddl.h needs windows.h first.
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace sorv {

#ifdef _WIN32

namespace {

// The locked byte lies far past any content, so reads and appends by other
// handles are never in its way.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
// Read and write for everyone, all rights for the system and administrators.
constexpr wchar_t kAnyUserCanLock[] = L"D:(A;;GRGW;;;WD)(A;;GA;;;SY)(A;;GA;;;BA)";

}  // namespace

ProcessLock::Result ProcessLock::Acquire(const std::wstring& path, bool exclusive, Target target,
                                         std::wstring& problem) {
    Release();
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // A lock file is one for every user of the machine: made so that any
    // user may open it read-write (the folder's own rights give the maker
    // alone that); one made before that, by an elevated run or another
    // user, is still locked through a read-only handle.
    SECURITY_ATTRIBUTES shared{};
    PSECURITY_DESCRIPTOR anyUser = nullptr;
    if (target == Target::LockFile && ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                          kAnyUserCanLock, SDDL_REVISION_1, &anyUser, nullptr)) {
        shared.nLength = sizeof shared;
        shared.lpSecurityDescriptor = anyUser;
    }
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShare,
                           anyUser != nullptr ? &shared : nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (anyUser != nullptr) LocalFree(anyUser);
    if (h == INVALID_HANDLE_VALUE && target == Target::LockFile &&
        GetLastError() == ERROR_ACCESS_DENIED) {
        h = CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        problem = SystemErrorText(static_cast<int>(GetLastError()));
        return Result::Failed;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        problem = L"is not a regular file";
        return Result::Failed;
    }
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
    if (!LockFileEx(h, flags, 0, 1, 0, &at)) {
        const DWORD e = GetLastError();
        CloseHandle(h);
        if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return Result::Busy;
        problem = SystemErrorText(static_cast<int>(e));
        return Result::Failed;
    }
    handle_ = h;
    return Result::Held;
}

bool ProcessLock::Rewrite(const std::string& content) {
    if (handle_ == nullptr) return false;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_))
        return false;
    DWORD written = 0;
    return content.empty() || (WriteFile(handle_, content.data(),
                                         static_cast<DWORD>(content.size()), &written, nullptr) &&
                               written == content.size());
}

bool ProcessLock::Append(std::string_view bytes) {
    if (handle_ == nullptr) return false;
    LARGE_INTEGER zero{};
    bool ok = SetFilePointerEx(handle_, zero, nullptr, FILE_END) != 0;
    while (ok && !bytes.empty()) {
        DWORD written = 0;
        ok =
            WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written > 0;
        bytes.remove_prefix(written);
    }
    return ok;
}

void ProcessLock::Release() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
}

std::wstring LockFolder() {
    if (std::wstring folder = PathFromEnv("SORV_LOCK_DIR"); !folder.empty()) {
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        return folder;
    }
    // Shared by every user of the machine, unlike the temporary folder.
    if (const std::wstring data = PathFromEnv("ProgramData"); !data.empty()) return data + L"\\";
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return n > 0 ? std::wstring(temp, n) : L".\\";
}

#else

ProcessLock::Result ProcessLock::Acquire(const std::wstring& path, bool exclusive, Target target,
                                         std::wstring& problem) {
    Release();
    const std::string bytes = NativePathBytes(path);
    const bool lockFile = target == Target::LockFile;
    const int common = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (lockFile ? O_NOFOLLOW : 0);
    int fd = open(bytes.c_str(), O_RDWR | O_CREAT | common, 0666);
    int error = errno;
    // Another user's lock file can still be locked through a read-only
    // handle; if that fails too, the first reason is the one that counts.
    if (fd < 0 && error == EACCES && lockFile) fd = open(bytes.c_str(), O_RDONLY | common);
    if (fd < 0) {
        problem = error == ELOOP ? L"is a symbolic link" : SystemErrorText(error);
        return Result::Failed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        problem = L"is not a regular file";
        return Result::Failed;
    }
    // Let other users lock it as well (the umask may have narrowed it).
    if (lockFile && st.st_uid == geteuid()) fchmod(fd, 0666);
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int e = errno;
        close(fd);
        if (e == EWOULDBLOCK) return Result::Busy;
        problem = SystemErrorText(e);
        return Result::Failed;
    }
    fd_ = fd;
    return Result::Held;
}

bool ProcessLock::Rewrite(const std::string& content) {
    if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
    return content.empty() ||
           pwrite(fd_, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size());
}

bool ProcessLock::Append(std::string_view bytes) {
    if (fd_ < 0 || lseek(fd_, 0, SEEK_END) < 0) return false;
    while (!bytes.empty()) {
        const ssize_t n = write(fd_, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void ProcessLock::Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

std::wstring LockFolder() {
    if (std::wstring folder = PathFromEnv("SORV_LOCK_DIR"); !folder.empty()) {
        if (folder.back() != L'/') folder += L'/';
        return folder;
    }
    // The system's place for locks on devices, shared by every user.
    if (access("/run/lock", W_OK) == 0) return L"/run/lock/";
    return L"/tmp/";
}

#endif

uint32_t CurrentProcessId() {
#ifdef _WIN32
    return static_cast<uint32_t>(GetCurrentProcessId());
#else
    return static_cast<uint32_t>(getpid());
#endif
}

ProcessLock::~ProcessLock() {
    Release();
}

std::string ProcessLock::FirstLineOf(const std::wstring& path) {
    const auto text = ReadFileHead(path, 4096);
    if (!text) return {};
    return text->substr(0, text->find('\n'));
}

}  // namespace sorv
