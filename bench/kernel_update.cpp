// A full update through Debian's own kernel, inside the QEMU guest that
// `scripts/kernel-test.sh --bench` boots: the Linux backend on the real
// /dev/drm_dp_aux node, the test DRM driver handing each AUX message to the
// chip server, the chip with its link model, on the real clock; its wall
// time against the run's bound (the same run over the emulated kernel on the
// virtual clock). QEMU's time is not the wire's, and without KVM every
// instruction is emulated: what is over the bound is the kernel path's cost
// per transaction on this guest, an upper bound for a real machine's.
//
// Usage: kernel_update   (in the guest)
#include <fmt/format.h>

#include <string>

#include "bench/bench_run.h"
#include "gfx/linux/gfx_lib_linux.h"
#include "platform/clock.h"
#include "tests/kernel/guest_kernel.h"

namespace sorv::bench {
namespace {

int Row(sim::Mode mode) {
    test::GuestKernel guest;
    std::string error;
    if (!guest.Bring(mode == sim::Mode::App ? "mode=app" : "mode=irom", error, false)) {
        fmt::print(stderr, "kernel_update: {}\n", error);
        return 1;
    }
    GfxLibLinux gfx(RealClock(), linuxdrm::SystemKernel());
    return PrintLinuxRow("linux in Debian's kernel (QEMU, TCG)", gfx, *guest.Wire().ChipOn(0), mode)
               ? 0
               : 1;
}

}  // namespace
}  // namespace sorv::bench

int main() {
    if (sorv::test::GuestModule().empty()) {
        fmt::print("kernel_update: runs inside the guest of scripts/kernel-test.sh --bench\n");
        return 1;
    }
    sorv::bench::PrintLinuxHeader();
    int failures = 0;
    for (const sorv::sim::Mode mode : {sorv::sim::Mode::Irom, sorv::sim::Mode::App})
        failures += sorv::bench::Row(mode);
    return failures == 0 ? 0 : 1;
}
