#pragma once

#include <string>

#include "gfx/linux/driver_personality.h"
#include "gfx/linux/kernel_io.h"

namespace sorv::linuxdrm {

// Who answers a card's AUX transfers: the graphics driver bound to it and
// the running kernel, which decide what an errno means.
struct DriverSeen {
    std::string card;     // "card0"
    std::string driver;   // "i915", "amdgpu", "nouveau", or empty
    std::string release;  // "6.1.0-58-amd64"
    int major = 0;
    int minor = 0;
    bool suspended = false;   // the card's GPU is runtime-suspended now
    std::string connector{};  // the port's connector ("card0-DP-1"), or empty
    // This kernel is older than major.minor (an unknown one is not).
    bool Before(int wantedMajor, int wantedMinor) const;
    // The driver's row, for what it does on every kernel; null for a driver
    // the personalities do not have.
    const DriverPersonality* Driver() const { return PersonalityByName(driver); }
    // Its row on this kernel; null where the driver or the kernel is unknown.
    const DriverPersonality* OnKernel() const {
        return major != 0 ? PersonalityOfKernel(driver, Before(6, 12)) : nullptr;
    }
    // nouveau on 6.12 switches a port's AUX channel off when its detect
    // finds no sink (nouveau_dp_detect); 6.1's does not.
    bool ClosesChannelWithoutSink() const {
        const DriverPersonality* p = OnKernel();
        return p != nullptr && p->closesChannelWithoutSink;
    }
};
DriverSeen SeeDriver(KernelIo& kernel, const std::string& card);

// "EIO: Input/output error"
std::wstring ErrnoText(int error);
// What the errno means from this driver on this kernel, and what to do;
// `midRun`: the port answered before in this run. Empty when nothing fits.
std::wstring ErrnoHint(int error, const DriverSeen& seen, bool midRun);
// The errno says the port's hot-plug line is down and nothing else: the
// driver refused without sending (or, i915 before 6.12, no sink answered).
bool MeansLineDown(int error, const DriverSeen& seen);
// Said before a run on a chip whose SINK_COUNT reads 0: the chip's own
// restart mid-update can end it, and what to do first. Empty where the
// driver keeps the channel open.
std::wstring RiskOfNoSink(uint8_t sinkCount, const DriverSeen& seen);

}  // namespace sorv::linuxdrm
