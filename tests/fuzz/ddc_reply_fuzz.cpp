// Fuzzes each backend's DDC handling over its emulated driver: a device's
// reply to the DDC/CI probe (framing, length, checksum) during a port scan,
// and arbitrary DDC requests sent to the chip with the reply read back.
// The first input byte splits the rest into the reply and the request.
#include <cstdlib>
#include <vector>

#include "gfx/adapter_selection.h"
#include "gfx/amd/emulated/adl_model.h"
#include "gfx/amd/gfx_lib_amd.h"
#include "gfx/intel/emulated/cui_model.h"
#include "gfx/intel/gfx_lib_intel.h"
#include "gfx/linux/emulated/kernel_model.h"
#include "gfx/linux/gfx_lib_linux.h"
#include "gfx/nvidia/emulated/nvapi_model.h"
#include "gfx/nvidia/gfx_lib_nvidia.h"
#include "platform/virtual_clock.h"

namespace {

using namespace sorv;

constexpr uint8_t kDdcAddress = 0x6E;

// The scan probes the device without the chip first; then the request goes
// to the chip and its reply is read into a buffer of the backend's size.
void Exercise(GfxLib& gfx, const std::vector<uint8_t>& request) {
    if (gfx.Init() != GFX_OK) return;
    uint32_t port = 0;
    std::wstring out;
    gfx.ScanPorts(PROBE_DDC, &port, kDdcAddress, out);
    if (!request.empty()) {
        gfx.DdcAuxWrite(kDdcAddress, request.data(), static_cast<int32_t>(request.size()));
        std::vector<uint8_t> reply(gfx.GetMaxReplySize());
        int32_t length = -1;
        if (gfx.DdcAuxRead(kDdcAddress, reply.data(), &length) == GFX_OK &&
            (length < 0 || length > static_cast<int32_t>(reply.size()))) {
            std::abort();  // a length the buffer cannot hold
        }
    }
    gfx.Uninit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t split = std::min<size_t>(data[0], size - 1);
    const std::vector<uint8_t> reply(data + 1, data + 1 + split);
    const std::vector<uint8_t> request(data + 1 + split, data + size);
    VirtualClock clock;
    const sim::ChipConfig chip{.mode = sim::Mode::App, .linkTime = false};
    {
        nvapi::Topology t;
        t.displays = {{.ddcReply = reply}, {.chip = true}};
        nvapi::EmulatedLibrary library(clock, t, {}, chip);
        GfxLibNvidia gfx(clock, library);
        Exercise(gfx, request);
    }
    {
        adl::Topology t;
        t.displays = {{.ddcReply = reply}, {.chip = true}};
        adl::EmulatedLibrary library(clock, t, {}, chip);
        GfxLibAmd gfx(clock, library);
        Exercise(gfx, request);
    }
    {
        cui::Topology t;
        t.devices = {{.ddcReply = reply}, {.chip = true}};
        cui::EmulatedPlatform platform(clock, t, {}, chip);
        GfxLibIntel gfx(clock, platform);
        Exercise(gfx, request);
    }
    {
        linuxdrm::EmulatedKernel kernel(clock, linuxdrm::EmulatedKernel::OneChip(), {}, chip);
        GfxLibLinux gfx(clock, kernel);
        Exercise(gfx, request);
    }
    return 0;
}
