#pragma once

#include <memory>
#include <string>

#include "gfx/linux/kernel_io.h"

namespace sorv::test {

// A kernel layer served as files under a mount point through FUSE: sysfs's
// folders, status files and links, and device nodes whose reads and writes
// at an offset become the layer's PRead and PWrite, short counts and errnos
// included. So the Linux backend's real system calls reach a chip model.
class KernelFs {
  public:
    // Mounts over an empty folder; check Mounted(), and Problem() for why not.
    KernelFs(linuxdrm::KernelIo& kernel, const std::string& mountPoint);
    // Always unmounts, also when a test failed.
    ~KernelFs();
    KernelFs(const KernelFs&) = delete;
    KernelFs& operator=(const KernelFs&) = delete;

    bool Mounted() const;
    const std::string& Problem() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Why FUSE cannot be used here, or empty when it can be tried.
std::string FuseUnavailable();

}  // namespace sorv::test
