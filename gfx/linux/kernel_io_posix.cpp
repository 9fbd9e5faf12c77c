#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gfx/linux/kernel_io.h"

namespace sorv::linuxdrm {
namespace {

// Tests serve a kernel's files under a folder of their own; this only moves
// where every path is looked up, never what may be opened there.
std::string Rooted(const std::string& path) {
    const std::string root = KernelRoot();
    return root.empty() ? path : root + path;
}

// Under a root, a path whose links lead out of it is not opened: 0, or the
// errno (ELOOP for a way out).
int StaysInRoot(const std::string& rooted) {
    const std::string root = KernelRoot();
    if (root.empty()) return 0;
    char* realRoot = realpath(root.c_str(), nullptr);
    char* real = realpath(rooted.c_str(), nullptr);
    const int error = real == nullptr ? errno : realRoot == nullptr ? ENOENT : 0;
    const std::string inside = realRoot != nullptr ? std::string(realRoot) + "/" : "";
    const bool contained = error == 0 && std::string(real).starts_with(inside);
    std::free(real);
    std::free(realRoot);
    return error != 0 ? error : contained ? 0 : ELOOP;
}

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

class PosixKernel final : public KernelIo {
  public:
    int List(const std::string& path, std::vector<std::string>& names) override {
        names.clear();
        if (const int error = StaysInRoot(Rooted(path))) return error;
        DIR* dir = opendir(Rooted(path).c_str());
        if (dir == nullptr) return errno;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        return 0;
    }
    int ReadText(const std::string& path, std::string& text) override {
        if (const int error = StaysInRoot(Rooted(path))) return error;
        std::ifstream in(Rooted(path));
        if (!in) return errno != 0 ? errno : ENOENT;
        std::ostringstream s;
        s << in.rdbuf();
        text = s.str();
        return 0;
    }
    int ReadLink(const std::string& path, std::string& target) override {
        char buffer[4096];
        const ssize_t n =
            Retried([&] { return readlink(Rooted(path).c_str(), buffer, sizeof buffer - 1); });
        if (n < 0) return errno;
        target.assign(buffer, static_cast<size_t>(n));
        return 0;
    }
    int Stat(const std::string& path, NodeOwner& owner) override {
        struct stat st {};
        if (Retried([&] { return stat(Rooted(path).c_str(), &st); }) != 0) return errno;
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
    int Open(const std::string& path) override {
        if (const int error = StaysInRoot(Rooted(path))) return -error;
        const int fd = Retried([&] { return open(Rooted(path).c_str(), O_RDWR | O_CLOEXEC); });
        return fd >= 0 ? fd : -errno;
    }
    void Close(int handle) override { close(handle); }
    long PRead(int handle, uint8_t* data, uint32_t length, uint32_t offset) override {
        const ssize_t n = Retried([&] { return pread(handle, data, length, offset); });
        return n >= 0 ? n : -errno;
    }
    long PWrite(int handle, const uint8_t* data, uint32_t length, uint32_t offset) override {
        const ssize_t n = Retried([&] { return pwrite(handle, data, length, offset); });
        return n >= 0 ? n : -errno;
    }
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
