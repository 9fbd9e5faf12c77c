#include "gfx/linux/driver_personality.h"

#include <cerrno>

namespace sorv::linuxdrm {
namespace {

constexpr char k61[] = "6.1.0-58-amd64";
constexpr char k612[] = "6.12.121+deb12-amd64";
// ICL and later: the AUX hardware's longest wait (intel_dp_aux.c,
// skl_get_aux_send_ctl: "ICL+: 4ms"); intel_dp_aux_xfer tries 5 times.
constexpr int kI915Tries = 5;
constexpr int64_t kI915TryUs = 4000;
// i915 6.12 asks intel_digital_port_connected_locked() before sending, which
// polls the line for 4 ms, up to 8 ms at Debian's HZ=250: 6 ms here, a
// guess between the two (intel_dp.c).
constexpr int64_t kI915ConnectedUs = 6000;
// amdgpu's and nouveau's wait for a reply that never comes: a guess of the
// order of their hardware's timeouts (dce_aux.c's polling period,
// gm200_i2c_aux_xfer's 2 ms loop).
constexpr int64_t kOtherSilentUs = 2000;

// i915 6.1: intel_dp_aux_xfer sends on a dead port and times out; 6.12:
//   it refuses a non-eDP port that intel_digital_port_connected_locked()
//   says is down (ENXIO). It takes a display power reference
//   (intel_display_power_get) for each transfer: a suspended GPU wakes.
// amdgpu: get_channel_status (dce_aux.c) reports AUX_SW_HPD_DISCON, which
//   dm_dp_aux_transfer makes EIO. dm_dp_aux_transfer takes no runtime-PM
//   reference; that a suspended GPU's AUX reads as a lost HPD (EIO) is a
//   guess. A USB4 port's AUX goes through the display firmware (DPIA),
//   which makes every failed transfer EBUSY.
// nouveau: gm200_i2c_aux_xfer / g94_i2c_aux_xfer say "sink not detected"
//   (ENXIO); nouveau_connector_aux_xfer refuses while pm_runtime_suspended
//   (EBUSY). 6.1 names the AUX channel "sor-...", 6.12 after the connector.
//   6.12's nouveau_dp_detect switches the channel off when it finds no sink
//   and on again when it finds one; its hot-plug work (nouveau_display_hpd_work)
//   runs it on each long pulse, the chip's restart among them.
constexpr DriverPersonality kPersonalities[] = {
    {.name = "i915-6.1",
     .driver = DrmDriver::I915,
     .release = KernelRelease::V6_1,
     .osRelease = k61,
     .noSinkErrno = ETIMEDOUT,
     .noSinkTries = kI915Tries,
     .noSinkTryUs = kI915TryUs,
     .silentUs = kI915Tries * kI915TryUs,
     .suspendedErrno = 0,
     .auxUnderConnector = true,
     .auxNamedAfterConnector = false,
     .detectsAfterRestart = true},
    {.name = "i915-6.12",
     .driver = DrmDriver::I915,
     .release = KernelRelease::V6_12,
     .osRelease = k612,
     .noSinkErrno = ENXIO,
     .noSinkTries = kRefusesUnsent,
     .noSinkTryUs = kI915ConnectedUs,
     .silentUs = kI915Tries * kI915TryUs,
     .suspendedErrno = 0,
     .auxUnderConnector = true,
     .auxNamedAfterConnector = false,
     .detectsAfterRestart = true},
    {.name = "amdgpu-6.1",
     .driver = DrmDriver::Amdgpu,
     .release = KernelRelease::V6_1,
     .osRelease = k61,
     .noSinkErrno = EIO,
     .noSinkTries = kRefusesUnsent,
     .noSinkTryUs = 0,
     .silentUs = kOtherSilentUs,
     .suspendedErrno = EIO,
     .auxUnderConnector = true,
     .auxNamedAfterConnector = false,
     .detectsAfterRestart = false,
     .enxioMeansLineDown = false,
     .busyOnFirmwarePorts = true},
    {.name = "amdgpu-6.12",
     .driver = DrmDriver::Amdgpu,
     .release = KernelRelease::V6_12,
     .osRelease = k612,
     .noSinkErrno = EIO,
     .noSinkTries = kRefusesUnsent,
     .noSinkTryUs = 0,
     .silentUs = kOtherSilentUs,
     .suspendedErrno = EIO,
     .auxUnderConnector = true,
     .auxNamedAfterConnector = false,
     .detectsAfterRestart = false,
     .enxioMeansLineDown = false,
     .busyOnFirmwarePorts = true},
    {.name = "nouveau-6.1",
     .driver = DrmDriver::Nouveau,
     .release = KernelRelease::V6_1,
     .osRelease = k61,
     .noSinkErrno = ENXIO,
     .noSinkTries = kRefusesUnsent,
     .noSinkTryUs = 0,
     .silentUs = kOtherSilentUs,
     .suspendedErrno = EBUSY,
     .auxUnderConnector = false,
     .auxNamedAfterConnector = false,
     .detectsAfterRestart = false},
    {.name = "nouveau-6.12",
     .driver = DrmDriver::Nouveau,
     .release = KernelRelease::V6_12,
     .osRelease = k612,
     .noSinkErrno = ENXIO,
     .noSinkTries = kRefusesUnsent,
     .noSinkTryUs = 0,
     .silentUs = kOtherSilentUs,
     .suspendedErrno = EBUSY,
     .auxUnderConnector = false,
     .auxNamedAfterConnector = true,
     .detectsAfterRestart = true,
     .closesChannelWithoutSink = true},
};

struct BareName {
    const char* name;
    const char* means;
};
// Debian 13's kernel is what a bare driver name stands for.
constexpr BareName kBareNames[] = {
    {"i915", "i915-6.12"}, {"amdgpu", "amdgpu-6.12"}, {"nouveau", "nouveau-6.12"}};

}  // namespace

std::span<const DriverPersonality> Personalities() {
    return kPersonalities;
}

const DriverPersonality& PersonalityOf(DrmDriver driver, KernelRelease release) {
    for (const DriverPersonality& p : kPersonalities) {
        if (p.driver == driver && p.release == release) return p;
    }
    return kPersonalities[0];
}

const DriverPersonality* PersonalityByName(const std::string& name) {
    std::string wanted = name;
    for (const BareName& b : kBareNames) {
        if (name == b.name) wanted = b.means;
    }
    for (const DriverPersonality& p : kPersonalities) {
        if (wanted == p.name) return &p;
    }
    return nullptr;
}

const DriverPersonality* PersonalityOfKernel(const std::string& driver, bool before612) {
    const DriverPersonality* p = PersonalityByName(driver);
    if (p == nullptr) return nullptr;
    return &PersonalityOf(p->driver, before612 ? KernelRelease::V6_1 : KernelRelease::V6_12);
}

}  // namespace sorv::linuxdrm
