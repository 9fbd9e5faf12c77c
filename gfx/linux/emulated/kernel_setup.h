#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gfx/linux/driver_personality.h"
#include "gfx/linux/kernel_io.h"
#include "sim/chip_config.h"

namespace sorv::linuxdrm {

// One connector of the emulated DRM driver.
struct ConnectorSpec {
    std::string name = "card0-DP-1";
    // What sysfs "status" says: connected, disconnected or unknown. A hint
    // only: AUX works whenever the hot-plug line is live.
    std::string status = "connected";
    bool hpd = true;       // something powered is plugged in
    int aux = 0;           // drm_dp_aux<aux>
    int i2c = 3;           // i2c-<i2c>; -1 for none
    bool ddcLink = false;  // the adapter as the "ddc" link, not an i2c-<N> entry
    bool chip = false;     // the Sorv chip behind it
    // That chip's own settings and faults, instead of the kernel's common ones.
    std::optional<sim::ChipConfig> chipConfig{};
    std::optional<sim::Faults> chipFaults{};
};

// What one AUX transaction (one call of the driver's transfer()) answers
// instead of what the chip would.
enum class WireReply {
    Nak,       // the sink refused it
    Defer,     // the sink asked for it again later (a native DEFER)
    I2cDefer,  // I2C over AUX: the I2C DEFER
    Timeout,   // nothing came back; the sink never saw it
    Short,     // ACK for fewer bytes than asked
    LostAck,   // the sink took it, its ACK never arrived
};

// How the emulated kernel misbehaves.
struct KernelFaults {
    // Whose ways the kernel follows where drivers and kernels differ.
    DrmDriver driver = DrmDriver::I915;
    KernelRelease release = KernelRelease::V6_12;
    const DriverPersonality& Personality() const { return PersonalityOf(driver, release); }
    bool noDrm = false;         // no /sys/class/drm
    bool noAuxDevices = false;  // no DP AUX character devices
    bool noI2cDev = false;      // the i2c-dev module is not loaded: no /dev/i2c-*
    int openError = 0;          // errno for opening any device node
    // Who owns the device nodes: as devtmpfs makes them when no udev rule
    // covers them.
    NodeOwner nodes{"root", "root", 0600};
    struct Transfer {
        char kind;           // 'r' pread, 'w' pwrite, 'i' I2C transfer
        int error;           // errno
        uint32_t nth;        // that call only (from 1); 0: every call
        uint32_t every = 0;  // each every-th call, from the nth (or the every-th)
    };
    std::vector<Transfer> transfers{};
    uint32_t shortTransfers = 0;  // each pread or pwrite moves at most this many bytes
    struct Reply {
        char kind;  // 'r' native read, 'w' native write, 'i' I2C-over-AUX
        WireReply reply;
        uint32_t first = 1;  // from this transaction on (from 1)
        uint32_t count = 0;  // for this many transactions; 0: for good
        uint32_t every = 1;  // only each `every`th of them
    };
    std::vector<Reply> replies{};
    // The AUX device goes away (the driver unbound, or an MST port's sink
    // unplugged) at the driver's Nth native AUX transfer (from 1): that one is served, then
    // the driver refuses (ENODEV) and the node and its I2C adapter go; 0: never.
    uint32_t removeAt = 0;
    // The hot-plug line drops at the tool's Nth native AUX write (from 1;
    // writes, not the polls' reads, so that it falls on the same piece
    // whatever the clock), for this long (0: for good, a converter pulled
    // out); at: 0, never.
    struct HpdDrop {
        uint32_t at = 0;
        int64_t ms = 0;
    };
    HpdDrop hpdDrop{};
    // The GPU's runtime power management: off, or its power/control and
    // autosuspend delay as sysfs shows them (nouveau on a hybrid laptop:
    // auto, 5000 ms).
    struct RuntimePm {
        bool enabled = false;
        std::string control = "auto";
        int64_t autosuspendMs = 5000;
    };
    RuntimePm runtimePm{};
    // errno for writing power/control (EACCES: not root).
    int powerWriteError = 0;
    // The driver detects a sink that restarted (where its personality does).
    bool detect = true;
    // The driver writes its own Source OUI whenever it sees the sink anew.
    bool driverOui = false;
    // fwupd's daemon runs, with this process id.
    int fwupdPid = 0;
};

}  // namespace sorv::linuxdrm
