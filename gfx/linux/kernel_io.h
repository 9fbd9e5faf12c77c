#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Our own layer over what the Linux backend needs from the kernel: sysfs
// (folders, small text files, links) and the DP AUX and I2C device nodes
// (pread/pwrite at the DPCD address, the I2C_RDWR transfer). Failures come
// back as the errno value.

namespace sorv::linuxdrm {

inline constexpr char kDrmClass[] = "/sys/class/drm";
inline constexpr char kAuxClass[] = "/sys/class/drm_dp_aux_dev";
// The running kernel's release, as its drivers are that kernel's.
inline constexpr char kOsRelease[] = "/proc/sys/kernel/osrelease";
// For tests only: a folder that stands for "/" when the running kernel's
// files are looked up (the README says so).
inline constexpr char kRootVariable[] = "SORV_LINUX_ROOT";

// One message of an I2C_RDWR transfer.
struct I2cMessage {
    uint16_t address;  // 7-bit
    bool read;
    uint8_t* data;
    uint16_t length;
};

// Who owns a device node and who may use it.
struct NodeOwner {
    std::string owner;  // user name, or the number when it has none
    std::string group;
    uint32_t mode = 0;  // permission bits
};

class KernelIo {
  public:
    virtual ~KernelIo() = default;
    // The names in a folder; 0 or an errno.
    virtual int List(const std::string& path, std::vector<std::string>& names) = 0;
    // A small text file such as a sysfs attribute; 0 or an errno.
    virtual int ReadText(const std::string& path, std::string& text) = 0;
    // Writes a sysfs attribute; 0 or an errno.
    virtual int WriteText(const std::string& path, const std::string& text) = 0;
    // Where a symbolic link points; 0 or an errno.
    virtual int ReadLink(const std::string& path, std::string& target) = 0;
    // A file's owner, group and mode; 0 or an errno.
    virtual int Stat(const std::string& path, NodeOwner& owner) = 0;
    // A device node opened for reading and writing: a handle, or -errno.
    virtual int Open(const std::string& path) = 0;
    virtual void Close(int handle) = 0;
    // Bytes moved, possibly fewer than asked; or -errno.
    virtual long PRead(int handle, uint8_t* data, uint32_t length, uint32_t offset) = 0;
    virtual long PWrite(int handle, const uint8_t* data, uint32_t length, uint32_t offset) = 0;
    // 0 or -errno.
    virtual int I2cTransfer(int handle, I2cMessage* messages, int count) = 0;
    // Other processes see the same kernel (the machine's own, or the tree
    // under kRootVariable); an emulated one is this process's alone.
    virtual bool SharedWithOtherProcesses() const { return false; }
};

// A sysfs or procfs value without its line end ("connected\n" -> "connected").
inline std::string TrimmedLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The running kernel's.
KernelIo& SystemKernel();
// The process id of a running fwupd daemon, which probes DP AUX devices
// too; 0 when none runs.
int FwupdPid(KernelIo& kernel);
// The folder standing for "/" when kRootVariable is set, else empty.
std::string KernelRoot();

}  // namespace sorv::linuxdrm
