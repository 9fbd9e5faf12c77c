#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sorv::linuxdrm {

enum class DrmDriver { I915, Amdgpu, Nouveau };
enum class KernelRelease { V6_1, V6_12 };

// What a graphics driver's AUX transfer() does where drivers and kernels
// differ, as gfx/linux/kernel_behaviours.md lists it with the function each
// field comes from. The emulated kernel plays it; the test DRM driver in
// tests/kernel plays its own reading of the same table in C.
struct DriverPersonality {
    const char* name;  // linux_driver's value: "i915-6.1"
    DrmDriver driver;
    KernelRelease release;
    const char* osRelease;  // /proc/sys/kernel/osrelease of that Debian kernel
    // The port's hot-plug line is down: the errno, after the message went on
    // the wire this many times, each try waiting this long for a reply.
    int noSinkErrno;
    int noSinkTries;
    int64_t noSinkTryUs;
    // A live line but no reply: the driver's own wait before -ETIMEDOUT.
    int64_t silentUs;
    // The GPU is runtime-suspended: the errno; 0 when the driver wakes it.
    int suspendedErrno;
    bool auxUnderConnector;       // the AUX device's parent is the connector
    bool auxNamedAfterConnector;  // nouveau from 6.7: "DP-1"
    // After the sink restarted (its hot-plug pulse) the driver detects it
    // anew: DPCD caps, the branch descriptor and the EDID, between our
    // transactions.
    bool detectsAfterRestart;
    // nouveau 6.12: a detect that finds no sink (the line down, the DPCD
    // caps unread, a branch device's SINK_COUNT 0) switches the AUX channel
    // off (drm_dp_dpcd_set_powered), and the helpers then refuse every
    // access with EBUSY before transfer(); one that finds a sink opens it.
    bool closesChannelWithoutSink = false;
};

// Every row, in the table's order: linux_driver's help lists them.
std::span<const DriverPersonality> Personalities();
const DriverPersonality& PersonalityOf(DrmDriver driver, KernelRelease release);
// "i915-6.1", "i915-6.12", ..., or a bare driver name for its 6.12; null
// for anything else.
const DriverPersonality* PersonalityByName(const std::string& name);

}  // namespace sorv::linuxdrm
