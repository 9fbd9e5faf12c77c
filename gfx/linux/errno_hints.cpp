#include "gfx/linux/errno_hints.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/utf8.h"

namespace sorv::linuxdrm {
namespace {

struct ErrnoName {
    int error;
    // The symbol in kErrnoNames, but a whole sentence of advice in kCommonHints.
    const wchar_t* name;
};
constexpr ErrnoName kErrnoNames[] = {
    {EPERM, L"EPERM"},         {ENOENT, L"ENOENT"},       {EIO, L"EIO"},
    {ENXIO, L"ENXIO"},         {EAGAIN, L"EAGAIN"},       {EACCES, L"EACCES"},
    {EBUSY, L"EBUSY"},         {ENODEV, L"ENODEV"},       {EINVAL, L"EINVAL"},
    {ETIMEDOUT, L"ETIMEDOUT"}, {EREMOTEIO, L"EREMOTEIO"}, {EPROTO, L"EPROTO"},
    {EINTR, L"EINTR"},         {ELOOP, L"ELOOP"},
};

// The same for every driver.
constexpr ErrnoName kCommonHints[] = {
    {ENODEV,
     L"the DP AUX device went away: the graphics driver was unbound or reloaded, or the converter "
     L"sat behind an MST hub and was unplugged; run again once it is back"},
    {EPROTO, L"the converter answered with fewer bytes than asked, 32 times"},
    {EACCES,
     L"give your user the DP AUX and I2C devices with the udev rule 70-sorvisp.rules and the "
     L"group sorvisp (docs/linux.md, installed as /usr/share/doc/sorvisp/linux.md.gz), or run "
     L"as root"},
};

// nouveau on 6.12 with NVIDIA's GSP firmware (Debian 13's default on
// Turing and Ampere with the firmware installed, always on Ada): AUX through
// the firmware (r535_dp_aux_xfer), no "sink not detected", its refusals
// EBUSY or EINVAL (r535_rpc_status_to_errno) or overwritten by the reply
// type it reports. Which one a user meets is not in the source.
constexpr wchar_t kGspNote[] =
    L"On a GPU running NVIDIA's GSP firmware (Debian 13's nouveau on Turing and newer with the "
    L"firmware installed) AUX goes through the firmware, which also answers EBUSY or EINVAL, or a "
    L"reply of its own, when a transfer fails; which one it gives for a dead line or a converter "
    L"without a monitor is a guess";

constexpr wchar_t kLineDown[] =
    L"the port's hot-plug line is down: is the converter plugged in and powered?";
constexpr wchar_t kLineDropped[] =
    L"the port's hot-plug line dropped mid-run: the converter was pulled out or lost power; plug "
    L"it in again, then run again";

// What opens a channel nouveau 6.12 closed: a detect that finds a sink. The
// hot-plug work detects on a long pulse only (nouveau_display_hpd_work: a
// short IRQ pulse with the link up ends in nouveau_dp_link_check), and a
// probe of the connector detects too (status_store: "detect").
std::wstring ReopenAdvice(const DriverSeen& seen) {
    return fmt::format(
        L"connect a monitor to the converter's output, then have nouveau detect again: unplug the "
        L"converter and plug it in again, or: echo detect | sudo tee /sys/class/drm/{}/status "
        L"(a guess: a monitor plugged into the converter alone may not do it, as nouveau detects "
        L"again only on a long hot-plug pulse)",
        FromUtf8(seen.connector.empty() ? "card0-DP-1" : seen.connector));
}

// ENXIO is the dead line's errno, unless the driver gives it for something
// else (a driver we do not know: it is).
bool EnxioMeansLineDown(const DriverSeen& seen) {
    const DriverPersonality* driver = seen.Driver();
    return driver == nullptr || driver->enxioMeansLineDown;
}

// The driver sends on a dead line and times out (i915 before 6.12).
bool TimesOutOnDeadLine(const DriverSeen& seen) {
    const DriverPersonality* p = seen.OnKernel();
    return p != nullptr && p->noSinkErrno == ETIMEDOUT;
}

}  // namespace

bool DriverSeen::Before(int wantedMajor, int wantedMinor) const {
    // Major 0 stands for an unknown kernel, which is never older. The parts compare as numbers:
    // 6.1 is before 6.12 because 1 < 12, and 5.15 is too because 5 < 6.
    return major != 0 && (major < wantedMajor || (major == wantedMajor && minor < wantedMinor));
}

DriverSeen SeeDriver(KernelIo& kernel, const std::string& card) {
    DriverSeen seen;
    seen.card = card;
    std::string link;
    // The driver's name is the last part of the link's target. When the link cannot be read it
    // stays empty, and the i915, amdgpu and nouveau cases below do not apply.
    if (!card.empty() &&
        kernel.ReadLink(fmt::format("{}/{}/device/driver", kDrmClass, card), link) == 0)
        seen.driver = link.substr(link.rfind('/') + 1);
    if (kernel.ReadText(kOsRelease, seen.release) == 0) {
        seen.release = TrimmedLine(seen.release);
        // "6.1.0-58-amd64" gives 6 and 1. A text with only one number has already set major, so
        // both go back to 0, the unknown kernel.
        if (std::sscanf(seen.release.c_str(), "%d.%d", &seen.major, &seen.minor) != 2)
            seen.major = seen.minor = 0;
    }
    return seen;
}

std::wstring ErrnoText(int error) {
    std::wstring text = FromUtf8(std::strerror(error));
    for (const ErrnoName& e : kErrnoNames) {
        if (e.error == error) return std::wstring(e.name) + L": " + text;
    }
    return fmt::format(L"errno {}: {}", error, text);
}

// i915 refuses a dead non-eDP port with ENXIO (6.12's intel_dp_aux_xfer;
// 6.1 sends and times out), nouveau's AUX says "sink not detected"
// (ENXIO), amdgpu's HPD_DISCON is EIO, which NAKs exhausted give too.
bool MeansLineDown(int error, const DriverSeen& seen) {
    if (error == ENXIO) return EnxioMeansLineDown(seen);
    // A channel nouveau 6.12 closed on a pulse opens again when the line
    // comes back with a sink behind it.
    if (error == EBUSY && seen.ClosesChannelWithoutSink() && !seen.suspended) return true;
    return error == ETIMEDOUT && seen.release.size() > 0 && TimesOutOnDeadLine(seen);
}

std::wstring ErrnoHint(int error, const DriverSeen& seen, bool midRun) {
    for (const ErrnoName& h : kCommonHints) {
        if (h.error == error) return h.name;
    }
    const std::wstring kernel = FromUtf8(seen.release);
    if (error == ENXIO && EnxioMeansLineDown(seen)) return midRun ? kLineDropped : kLineDown;
    if (error == ETIMEDOUT && TimesOutOnDeadLine(seen)) {
        return fmt::format(
            L"no reply; i915 on this kernel ({}) also times out, 0.64 s for each access (Ice "
            L"Lake and newer; about 0.26 s on Skylake to Gemini Lake), on a "
            L"port whose hot-plug line is down: {}",
            kernel,
            midRun ? L"was the converter pulled out or did it lose power? Plug it in again, "
                     L"then run again"
                   : L"is the converter plugged in and powered?");
    }
    if ((error == EBUSY || error == EIO) && seen.suspended) {
        return fmt::format(
            L"the GPU ({}) is runtime-suspended, and {} refuses AUX transfers then: keep it awake "
            L"for the run: run sorvisp as root (it sets power/control to on for the run), or: echo "
            L"on | sudo tee /sys/class/drm/{}/device/power/control",
            FromUtf8(seen.card), seen.driver.empty() ? L"its driver" : FromUtf8(seen.driver),
            FromUtf8(seen.card));
    }
    if (error == EBUSY && seen.ClosesChannelWithoutSink()) {
        return fmt::format(
            L"nouveau on this kernel ({}) switched the port's AUX channel off because its {}detect "
            L"found no sink ({}), and refuses every AUX and I2C transfer with EBUSY until a detect "
            L"finds one: {}. {}",
            kernel, midRun ? L"latest " : L"last ",
            midRun ? L"the converter restarted or its hot-plug line dropped mid-run, and it then "
                     L"reported no sink (SINK_COUNT 0: nothing on its output) or stayed unplugged"
                   : L"SINK_COUNT 0: nothing on the converter's output; or its hot-plug line is "
                     L"down",
            ReopenAdvice(seen), kGspNote);
    }
    if (error == EINVAL && seen.ClosesChannelWithoutSink()) {
        return std::wstring(
                   L"nouveau gives EINVAL when NVIDIA's GSP firmware refuses an AUX transfer; why "
                   L"it refused is not known from the source (a guess: the converter unplugged, "
                   L"unpowered or without a monitor on its output). ") +
               kGspNote;
    }
    const DriverPersonality* driver = seen.Driver();
    if (error == EBUSY && driver != nullptr && driver->busyOnFirmwarePorts) {
        return L"amdgpu gives EBUSY for every failed AUX transfer on a USB4 (Thunderbolt) port, "
               L"whose AUX goes through the display firmware (DPIA); what failed is not known "
               L"(a guess: the converter unplugged, unpowered or without a monitor on its output); "
               L"on a DisplayPort or HDMI port of the card itself amdgpu does not give EBUSY";
    }
    if (error == EIO && driver != nullptr && driver->noSinkErrno == EIO) {
        return midRun ? L"amdgpu gives EIO when the port's hot-plug line drops: was the converter "
                        L"pulled out or did it lose power? Plug it in again, then run again"
                      : L"amdgpu gives EIO when the port's hot-plug line is down, or the GPU is "
                        L"runtime-suspended: is the converter plugged in and powered?";
    }
    if (error == EBUSY && driver != nullptr && driver->suspendedErrno == EBUSY) {
        // Awake: not runtime PM (nouveau_connector_aux_xfer refuses only
        // while pm_runtime_suspended).
        return fmt::format(
            L"nouveau refuses AUX transfers with EBUSY while the GPU is runtime-suspended "
            L"(Debian's "
            L"kernels from 6.1.170), but {} is not suspended now: it may have slept and woken "
            L"since; run again as root, which keeps it awake for the run",
            FromUtf8(seen.card.empty() ? "card0" : seen.card));
    }
    return {};
}

std::wstring RiskOfNoSink(uint8_t sinkCount, const DriverSeen& seen) {
    if (sinkCount != 0 || !seen.ClosesChannelWithoutSink()) return {};
    return fmt::format(
        L"the converter reports no sink (SINK_COUNT 0: nothing on its output), and nouveau on this "
        L"kernel ({}) switches the AUX channel off when a detect finds none. The chip's restart "
        L"during the update is a hot-plug pulse that makes nouveau detect, and from then on every "
        L"transfer fails with EBUSY, the failure signal included: in iROM mode the run dies as "
        L"the ISP driver boots, before the erase (the flash untouched; power the converter off "
        L"and on to leave the ISP driver), in App mode the update completes and cannot be "
        L"verified. Before the run, {}",
        FromUtf8(seen.release), ReopenAdvice(seen));
}

}  // namespace sorv::linuxdrm
