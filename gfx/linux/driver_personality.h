#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sorv::linuxdrm {

enum class DrmDriver { I915, Amdgpu, Nouveau };
enum class KernelRelease { V6_1, V6_12 };

// How often a driver that checks the hot-plug line first tries a message
// on a dead one: once, refusing it unsent.
inline constexpr int kRefusesUnsent = 1;

// What a graphics driver's AUX transfer() does where drivers and kernels
// differ, as gfx/linux/emulated/kernel_behaviours.md lists it with the
// function each field comes from. The emulated kernel plays it; the test DRM
// driver in tests/kernel plays its own reading of the same table in C
// (tests/kernel/module/sorv_test_dp.c, held to these rows by
// tests/personality_rows_test.cpp); the Linux backend's hints read what an
// errno means from it.
struct DriverPersonality {
    const char* name;  // linux_driver's value: "i915-6.1"
    DrmDriver driver;
    KernelRelease release;
    const char* osRelease;  // /proc/sys/kernel/osrelease of that Debian kernel
    // The port's hot-plug line is down: the errno, after the driver tried the
    // message this many times (kRefusesUnsent: it looked at the line and
    // sent nothing), each try waiting this long for a reply.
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
    // What the hints read besides the fields above: ENXIO means the line is
    // down (nouveau's "sink not detected", i915 6.12's refusal; amdgpu never
    // gives it for that), and EBUSY comes from every failed transfer on a
    // port whose AUX goes through firmware (amdgpu's USB4 ports, DPIA).
    bool enxioMeansLineDown = true;
    bool busyOnFirmwarePorts = false;
};

// Every row, in the table's order: linux_driver's help lists them, and the
// tests hold other tables to them.
std::span<const DriverPersonality> Personalities();
const DriverPersonality& PersonalityOf(DrmDriver driver, KernelRelease release);
// "i915-6.1", "i915-6.12", ..., or a bare driver name for its 6.12; null
// for anything else.
const DriverPersonality* PersonalityByName(const std::string& name);
// The row of the driver bound to a card ("i915", as sysfs names it) on the
// running kernel: its 6.1 row on a kernel before 6.12, its 6.12 row from
// then on; null for a driver the table does not have.
const DriverPersonality* PersonalityOfKernel(const std::string& driver, bool before612);

}  // namespace sorv::linuxdrm
