#pragma once

#include <string>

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
    bool suspended = false;  // the card's GPU is runtime-suspended now
    // This kernel is older than major.minor (an unknown one is not).
    bool Before(int wantedMajor, int wantedMinor) const;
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

}  // namespace sorv::linuxdrm
