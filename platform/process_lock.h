#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sorv {

// A lock on a file that other processes see, held until Release or the end
// of the process (even a crash lets it go). Shared holders exclude only an
// exclusive one. The file's content is not touched by the lock itself.
class ProcessLock {
  public:
    enum class Result { Held, Busy, Failed };
    // A lock file of ours is never a link and is made lockable by every user;
    // a user's output file (a log, a trace) may be reached through a link and
    // keeps its mode.
    enum class Target { LockFile, OutputFile };

    ProcessLock() = default;
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // Opens (creating when missing) and locks the file without waiting. Only
    // a regular file is locked. problem says why on Failed.
    Result Acquire(const std::wstring& path, bool exclusive, Target target, std::wstring& problem);
    // Replaces the file's content (who holds the lock, or nothing).
    bool Rewrite(const std::string& content);
    // Appends through the locked handle, so the bytes reach the file that is
    // locked even when its name has been removed or reused meanwhile.
    bool Append(std::string_view bytes);
    void Release();

    // The first line of a lock file, to name who holds it.
    static std::string FirstLineOf(const std::wstring& path);

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// This process's id, to name the holder of a lock.
uint32_t CurrentProcessId();

// The folder for the program's lock files: SORV_LOCK_DIR when set, else the
// system's place for them.
std::wstring LockFolder();

}  // namespace sorv
