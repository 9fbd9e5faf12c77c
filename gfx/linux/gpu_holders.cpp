#include "gfx/linux/gpu_holders.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/native_path.h"
#include "platform/process_lock.h"

namespace sorv::linuxdrm {
namespace {

// Another process changes the count for a moment only; past this, the
// file is taken to be stuck and the run goes on without it.
constexpr int kLockTries = 500;
constexpr auto kLockPause = std::chrono::milliseconds(10);
// Nothing of ours is longer; anything longer is not ours.
constexpr off_t kMaxSize = 64 * 1024;

// /proc/<pid>/stat's 22nd field, after the command in parentheses (which
// may hold spaces and parentheses of its own).
uint64_t StartTimeOf(uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Fields 3 to 21, then the start time.
    for (int i = 3; i <= 21 && (fields >> field); ++i) {
    }
    uint64_t started = 0;
    fields >> started;
    return started;
}

}  // namespace

GpuHolder ThisProcess() {
    const uint32_t pid = static_cast<uint32_t>(getpid());
    return {pid, StartTimeOf(pid)};
}

bool StillRuns(const GpuHolder& holder) {
    if (holder.pid == 0) return false;
    if (kill(static_cast<pid_t>(holder.pid), 0) != 0 && errno == ESRCH) return false;
    const uint64_t started = StartTimeOf(holder.pid);
    return started == 0 || started == holder.started;
}

// The file is the tool's own: never a link, a regular file owned by this
// user (root, who alone may write power/control), written by nobody else.
bool GpuHoldingFile::Open(const std::string& key, std::string& problem) {
    path_ = NativePathBytes(LockFolder()) + "sorvisp-gpu-" + key + ".awake";
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
               0644);
    if (fd_ < 0) {
        problem = errno == ELOOP ? "is a symbolic link" : std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 022) != 0) {
        problem = "is not a regular file of this user's that only it may write";
        close(fd_);
        fd_ = -1;
        return false;
    }
    for (int i = 0; i < kLockTries; ++i) {
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        std::this_thread::sleep_for(kLockPause);
    }
    problem = errno == EWOULDBLOCK ? "stays locked by another process" : std::strerror(errno);
    close(fd_);
    fd_ = -1;
    return false;
}

GpuHoldingFile::~GpuHoldingFile() {
    if (fd_ >= 0) close(fd_);
}

// One line "before auto|on", then one "holder PID START" for each.
GpuHolding GpuHoldingFile::Read() const {
    GpuHolding holding;
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_size > kMaxSize) return holding;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (pread(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return {};
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "before") {
            std::string value;
            words >> value;
            if (value == "auto" || value == "on") holding.before = value;
        } else if (kind == "holder") {
            GpuHolder h;
            if (words >> h.pid >> h.started && h.pid != 0) holding.holders.push_back(h);
        }
    }
    if (holding.before.empty()) holding.holders.clear();
    return holding;
}

bool GpuHoldingFile::Write(const GpuHolding& holding) {
    std::string text;
    if (!holding.holders.empty()) {
        text = "before " + holding.before + "\n";
        for (const GpuHolder& h : holding.holders)
            text += "holder " + std::to_string(h.pid) + " " + std::to_string(h.started) + "\n";
    }
    if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
    return text.empty() ||
           pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace sorv::linuxdrm
