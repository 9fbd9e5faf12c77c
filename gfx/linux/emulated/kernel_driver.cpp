// The emulated kernel's graphics driver: what its AUX transfer() makes of
// the wire (gfx/linux/emulated/chip_wire.h) as the driver table has it
// (driver_personality.h): a dead hot-plug line, a suspended GPU, and the
// detect after a sink's restart.
#include <algorithm>
#include <cerrno>

#include "gfx/linux/emulated/kernel_model.h"
#include "platform/clock.h"

namespace sorv::linuxdrm {
namespace {

// What the driver's detect reads (i915: intel_dp_detect_dpcd, the LTTPR
// caps and the receiver caps through intel_dp_init_lttpr_and_dprx_caps,
// drm_dp_read_desc, a branch device's SINK_COUNT and downstream port info,
// drm_dp_read_mst_cap, then intel_dp_set_edid's drm_edid_read_ddc). Left
// out: the second caps read and DSC/FEC's.
constexpr uint32_t kLttprCaps = 0xF0000;
constexpr uint32_t kLttprCapsSize = 8;  // DP_LTTPR_COMMON_CAP_SIZE
constexpr uint32_t kDownstreamPorts = 0x00080;
constexpr uint32_t kDownstreamSize = 4;  // DP_MAX_DOWNSTREAM_PORTS
constexpr uint32_t kMstCap = 0x00021;
constexpr uint32_t kReceiverCaps = 0x00000;
constexpr uint32_t kReceiverCapsSize = 15;  // DP_RECEIVER_CAP_SIZE
constexpr uint32_t kBranchDesc = 0x00500;
constexpr uint32_t kDescSize = 12;  // the OUI, the device id and revisions
constexpr uint16_t kEdidAddress = 0x50;
constexpr uint16_t kEdidBlock = 128;
constexpr uint32_t kSourceOui = 0x00300;
// nouveau_dp_probe_dpcd: a branch device (DOWNSTREAMPORT_PRESENT in the
// caps, DPCD 1.1 on) is asked its SINK_COUNT (drm_dp_read_sink_count_cap,
// drm_dp_read_sink_count, DP_GET_SINK_COUNT).
constexpr uint32_t kSinkCount = 0x00200;
constexpr size_t kDownstreamPresent = 5;
constexpr uint8_t kDpcd11 = 0x11;

uint8_t SinkCountOf(uint8_t value) {
    return static_cast<uint8_t>(((value & 0x80) >> 1) | (value & 0x3F));
}

}  // namespace

bool EmulatedKernel::GpuSuspended() const {
    const KernelFaults::RuntimePm& pm = faults_.runtimePm;
    if (!pm.enabled || controlOn_) return false;
    const int64_t idleMs = (clock_.CounterNow() - lastBusy_) * 1000 / clock_.CounterFrequency();
    return idleMs >= pm.autosuspendMs;
}

WireAnswer EmulatedKernel::DriverNative(size_t k, bool write, uint32_t address, uint8_t* data,
                                        uint32_t size) {
    const DriverPersonality& driver = faults_.Personality();
    if (driver.suspendedErrno != 0 && GpuSuspended()) return {-driver.suspendedErrno};
    WireAnswer a{};
    // Each try on a dead line lasts the driver's whole wait for a reply.
    for (int tries = 1;; ++tries) {
        a = wire_.Native(k, write, address, data, size, detecting_);
        if (!a.noSink) break;
        // The line dropped: its unplug event makes nouveau 6.12 detect.
        if (driver.closesChannelWithoutSink && !detecting_) {
            std::lock_guard lock(channelMutex_);
            channels_[k].detectDue = true;
        }
        clock_.PassUs(driver.noSinkTryUs, clock_.CounterNow());
        if (tries >= driver.noSinkTries) return {-driver.noSinkErrno};
    }
    if (a.silent) clock_.PassUs(driver.silentUs, clock_.CounterNow());
    if (a.restarted) DetectSink(k);
    return a;
}

WireAnswer EmulatedKernel::DriverI2c(size_t k, bool read, uint8_t address, uint8_t* data,
                                     uint32_t size, bool more) {
    const DriverPersonality& driver = faults_.Personality();
    if (driver.suspendedErrno != 0 && GpuSuspended()) return {-driver.suspendedErrno};
    WireAnswer a{};
    for (int tries = 1;; ++tries) {
        a = wire_.I2c(k, read, address, data, size, more, detecting_);
        if (a.silent) clock_.PassUs(driver.silentUs, clock_.CounterNow());
        if (!a.noSink) return a;
        clock_.PassUs(driver.noSinkTryUs, clock_.CounterNow());
        if (tries >= driver.noSinkTries) return {-driver.noSinkErrno};
    }
}

// The driver's detect of a sink that came back, through the kernel's own
// helpers and between the caller's transactions (the AUX lock is taken per
// transaction). Its failures are the driver's, not the caller's.
void EmulatedKernel::DetectSink(size_t k) {
    if (detecting_) return;
    if (faults_.Personality().closesChannelWithoutSink) {
        if (faults_.detect) NouveauDetect(k);
        return;
    }
    detecting_ = true;
    if (faults_.detect && faults_.Personality().detectsAfterRestart) {
        uint8_t lttpr[kLttprCapsSize] = {};
        (void)DpcdTransfer(k, false, kLttprCaps, lttpr, sizeof lttpr);
        uint8_t caps[kReceiverCapsSize] = {};
        (void)DpcdTransfer(k, false, kReceiverCaps, caps, sizeof caps);
        uint8_t desc[kDescSize] = {};
        (void)DpcdTransfer(k, false, kBranchDesc, desc, sizeof desc);
        if ((caps[kDownstreamPresent] & 0x01) != 0) {
            uint8_t count = 0;
            (void)DpcdTransfer(k, false, kSinkCount, &count, 1);
            uint8_t ports[kDownstreamSize] = {};
            (void)DpcdTransfer(k, false, kDownstreamPorts, ports, sizeof ports);
        }
        uint8_t mst = 0;
        (void)DpcdTransfer(k, false, kMstCap, &mst, 1);
        uint8_t offset = 0;
        uint8_t edid[kEdidBlock] = {};
        I2cMessage messages[] = {{kEdidAddress, false, &offset, 1},
                                 {kEdidAddress, true, edid, kEdidBlock}};
        (void)I2cXfer(k, messages, 2);
    }
    if (faults_.driverOui) {
        uint8_t oui[sizeof kDriverOui];
        std::copy(std::begin(kDriverOui), std::end(kDriverOui), oui);
        (void)DpcdTransfer(k, true, kSourceOui, oui, sizeof oui);
    }
    detecting_ = false;
}

void EmulatedKernel::SetStatus(size_t k, const char* status) {
    std::lock_guard lock(mutex_);
    connectors_[k].status = status;
}

// nouveau_dp_detect: the channel on; a line that is down is not read
// (nvif_outp_detect); then nouveau_dp_probe_dpcd's caps, descriptor and a
// branch device's SINK_COUNT. Left out: the LTTPR caps read first, the MST
// capability and the downstream port info read last.
void EmulatedKernel::NouveauDetect(size_t k) {
    if (detecting_.exchange(true)) return;
    {
        std::lock_guard lock(channelMutex_);
        channels_[k] = {};
    }
    const bool lineDown = wire_.HotPlugDown(k);
    bool found = false;
    if (!lineDown) {
        uint8_t caps[kReceiverCapsSize] = {};
        found = DpcdTransfer(k, false, kReceiverCaps, caps, sizeof caps) ==
                static_cast<long>(sizeof caps);
        uint8_t desc[kDescSize] = {};
        if (found) found = DpcdTransfer(k, false, kBranchDesc, desc, sizeof desc) > 0;
        if (found && caps[0] >= kDpcd11 && (caps[kDownstreamPresent] & 0x01) != 0) {
            uint8_t count = 0;
            found = DpcdTransfer(k, false, kSinkCount, &count, 1) == 1 && SinkCountOf(count) > 0;
        }
    }
    {
        std::lock_guard lock(channelMutex_);
        channels_[k].off = !found;
        channels_[k].offByLine = !found && lineDown;
    }
    SetStatus(k, found ? "connected" : "disconnected");
    detecting_ = false;
}

int EmulatedKernel::ChannelOff(size_t k) {
    if (!faults_.Personality().closesChannelWithoutSink || detecting_) return 0;
    Channel c;
    {
        std::lock_guard lock(channelMutex_);
        c = channels_[k];
    }
    // The plug event of a line that came back, or the unplug of one that
    // dropped: the hot-plug work detects before our next access.
    if (faults_.detect && (c.detectDue || (c.off && c.offByLine && !wire_.HotPlugDown(k)))) {
        NouveauDetect(k);
        std::lock_guard lock(channelMutex_);
        c = channels_[k];
    }
    return c.off ? -EBUSY : 0;
}

}  // namespace sorv::linuxdrm
