// A full update through the Linux backend's real system calls, against a
// chip served by FUSE, on the real clock with the link model: its wall time
// against the run's bound (the same run over the emulated kernel on the
// virtual clock). The FUSE round trip is not an AUX channel: what is over the
// bound is the system calls' cost per transaction.
//
// Usage: fuse_update   (as root, with /dev/fuse)
#include <fmt/format.h>
#include <stdlib.h>

#include <string>

#include "bench/bench_run.h"
#include "gfx/linux/emulated/kernel_model.h"
#include "gfx/linux/gfx_lib_linux.h"
#include "platform/clock.h"
#include "tests/fuse/kernel_fs.h"

namespace sorv::bench {
namespace {

int Row(sim::Mode mode, const std::string& root) {
    linuxdrm::EmulatedKernel kernel(RealClock(), linuxdrm::EmulatedKernel::OneChip(), {},
                                    sim::ChipConfig{.mode = mode});
    test::KernelFs fs(kernel, root);
    if (!fs.Mounted()) {
        fmt::print(stderr, "fuse_update: {}\n", fs.Problem());
        return 1;
    }
    setenv(linuxdrm::kRootVariable, root.c_str(), 1);
    GfxLibLinux gfx(RealClock(), linuxdrm::SystemKernel());
    return PrintLinuxRow("linux via FUSE", gfx, *kernel.ChipOn(0), mode) ? 0 : 1;
}

}  // namespace
}  // namespace sorv::bench

int main() {
    if (const std::string why = sorv::test::FuseUnavailable(); !why.empty()) {
        fmt::print("fuse_update: skipped: {}\n", why);
        return 0;
    }
    // mkdtemp fills in the six trailing X.
    std::string folder = "/tmp/sorv-fuse-bench-" + std::string(6, 'X');
    if (mkdtemp(folder.data()) == nullptr) return 1;
    sorv::bench::PrintLinuxHeader();
    int failures = 0;
    for (const sorv::sim::Mode mode : {sorv::sim::Mode::Irom, sorv::sim::Mode::App})
        failures += sorv::bench::Row(mode, folder);
    rmdir(folder.c_str());
    return failures == 0 ? 0 : 1;
}
