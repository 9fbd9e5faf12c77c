#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "gfx/linux/kernel_io.h"

namespace sorv::linuxdrm {
namespace {

// Tests serve a kernel's files under a folder of their own (KernelRoot);
// that moves where every path is looked up, never what may be opened there.

// A system call again after a signal interrupted it: the stop handler
// does not ask for SA_RESTART, and the kernel's DP AUX node gives EINTR when
// a signal arrives before its first piece (auxdev_write_iter).
template <class Call>
auto Retried(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

// What a path under the root leads to, known only once it is open: the
// link of its descriptor.
bool InsideRoot(int fd, const std::string& root) {
    char* realRoot = realpath(root.c_str(), nullptr);
    char* real = realpath(("/proc/self/fd/" + std::to_string(fd)).c_str(), nullptr);
    const bool inside = realRoot != nullptr && real != nullptr &&
                        (std::string(real) == realRoot ||
                         std::string(real).starts_with(std::string(realRoot) + "/"));
    std::free(real);
    std::free(realRoot);
    return inside;
}

// Opens a path, under a root only beneath it: the kernel keeps the lookup
// inside (openat2's RESOLVE_BENEATH), or, on a kernel without it, what was
// opened is checked before use. No second lookup, so a link swapped in
// meanwhile cannot lead out. The descriptor, or -errno (-ELOOP for a way
// out).
int OpenBeneath(const std::string& path, int flags) {
    flags |= O_CLOEXEC;
    const std::string root = KernelRoot();
    if (root.empty()) {
        const int fd = Retried([&] { return open(path.c_str(), flags); });
        return fd >= 0 ? fd : -errno;
    }
    const int rootFd =
        Retried([&] { return open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (rootFd < 0) return -errno;
    const std::string relative = path.find_first_not_of('/') == std::string::npos
                                     ? "."
                                     : path.substr(path.find_first_not_of('/'));
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH;
    int fd = static_cast<int>(
        Retried([&] { return syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how); }));
    int error = fd >= 0 ? 0 : errno;
    if (fd < 0 && (error == ENOSYS || error == EPERM)) {
        // No openat2 (before Linux 5.6, or a filter refuses it).
        fd = Retried([&] { return openat(rootFd, relative.c_str(), flags); });
        error = fd >= 0 ? 0 : errno;
        if (fd >= 0 && !InsideRoot(fd, root)) {
            close(fd);
            fd = -1;
            error = ELOOP;
        }
    }
    close(rootFd);
    if (fd >= 0) return fd;
    return -(error == EXDEV ? ELOOP : error);
}

// A regular file, opened without waiting for a peer; the descriptor, or
// -errno (EINVAL: not a regular file).
int OpenAttribute(const std::string& path, int flags) {
    const int fd = OpenBeneath(path, flags | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fd;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -EINVAL;
    }
    return fd;
}

class PosixKernel final : public KernelIo {
  public:
    int List(const std::string& path, std::vector<std::string>& names) override {
        names.clear();
        const int fd = OpenBeneath(path, O_RDONLY | O_DIRECTORY);
        if (fd < 0) return -fd;
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            const int error = errno;
            close(fd);
            return error;
        }
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        return 0;
    }
    // sysfs and procfs attributes are regular files; anything else (a FIFO
    // in a tree under the root) is refused, and never waited on.
    int ReadText(const std::string& path, std::string& text) override {
        const int fd = OpenAttribute(path, O_RDONLY);
        if (fd < 0) return -fd;
        text.clear();
        char buffer[4096];
        ssize_t n = 0;
        while ((n = Retried([&] { return read(fd, buffer, sizeof buffer); })) > 0)
            text.append(buffer, static_cast<size_t>(n));
        const int error = n < 0 ? errno : 0;
        close(fd);
        return error;
    }
    // A sysfs attribute that exists: never made here, so no O_CREAT.
    int WriteText(const std::string& path, const std::string& text) override {
        const int fd = OpenAttribute(path, O_WRONLY);
        if (fd < 0) return -fd;
        const ssize_t n = Retried([&] { return write(fd, text.data(), text.size()); });
        const int error = n < 0 ? errno : n != static_cast<ssize_t>(text.size()) ? EIO : 0;
        close(fd);
        return error;
    }
    int ReadLink(const std::string& path, std::string& target) override {
        // The link itself, in its folder opened beneath the root.
        const size_t slash = path.rfind('/');
        const std::string folder =
            slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
        const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        const int dir = OpenBeneath(folder, O_PATH | O_DIRECTORY);
        if (dir < 0) return -dir;
        char buffer[4096];
        const ssize_t n =
            Retried([&] { return readlinkat(dir, leaf.c_str(), buffer, sizeof buffer - 1); });
        const int error = n < 0 ? errno : 0;
        close(dir);
        if (n < 0) return error;
        target.assign(buffer, static_cast<size_t>(n));
        return 0;
    }
    int Stat(const std::string& path, NodeOwner& owner) override {
        struct stat st {};
        const int fd = OpenBeneath(path, O_PATH);
        if (fd < 0) return -fd;
        const int statted = fstat(fd, &st);
        const int error = errno;
        close(fd);
        if (statted != 0) return error;
        owner.mode = st.st_mode & 07777;
        std::vector<char> buffer(16384);
        passwd pw{};
        passwd* user = nullptr;
        getpwuid_r(st.st_uid, &pw, buffer.data(), buffer.size(), &user);
        owner.owner = user != nullptr ? user->pw_name : std::to_string(st.st_uid);
        group gr{};
        group* grp = nullptr;
        getgrgid_r(st.st_gid, &gr, buffer.data(), buffer.size(), &grp);
        owner.group = grp != nullptr ? grp->gr_name : std::to_string(st.st_gid);
        return 0;
    }
    int Open(const std::string& path) override { return OpenBeneath(path, O_RDWR); }
    void Close(int handle) override { close(handle); }
    long PRead(int handle, uint8_t* data, uint32_t length, uint32_t offset) override {
        const ssize_t n = Retried([&] { return pread(handle, data, length, offset); });
        return n >= 0 ? n : -errno;
    }
    long PWrite(int handle, const uint8_t* data, uint32_t length, uint32_t offset) override {
        const ssize_t n = Retried([&] { return pwrite(handle, data, length, offset); });
        return n >= 0 ? n : -errno;
    }
    bool SharedWithOtherProcesses() const override { return true; }
    int I2cTransfer(int handle, I2cMessage* messages, int count) override {
        std::vector<i2c_msg> kernel(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            kernel[i].addr = messages[i].address;
            kernel[i].flags = messages[i].read ? I2C_M_RD : 0;
            kernel[i].len = messages[i].length;
            kernel[i].buf = messages[i].data;
        }
        i2c_rdwr_ioctl_data transfer{kernel.data(), static_cast<__u32>(count)};
        return Retried([&] { return ioctl(handle, I2C_RDWR, &transfer); }) >= 0 ? 0 : -errno;
    }
};

}  // namespace

std::string KernelRoot() {
    const char* root = std::getenv(kRootVariable);
    return root != nullptr && root[0] == '/' ? root : "";
}

int FwupdPid(KernelIo& kernel) {
    std::vector<std::string> processes;
    if (kernel.List("/proc", processes) != 0) return 0;
    for (const std::string& p : processes) {
        std::string comm;
        if (!p.empty() && p.size() < 8 && p.find_first_not_of("0123456789") == std::string::npos &&
            kernel.ReadText("/proc/" + p + "/comm", comm) == 0 && comm == "fwupd\n")
            return std::stoi(p);
    }
    return 0;
}

KernelIo& SystemKernel() {
    static PosixKernel kernel;
    return kernel;
}

}  // namespace sorv::linuxdrm
