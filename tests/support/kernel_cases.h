#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/linux/gfx_lib_linux.h"
#include "platform/utf8.h"
#include "tests/support/run_bench.h"

namespace sorv::test {

// What a case does with the backend.
enum class KernelStep { Scan, DdcScan, Update };

// One behaviour of the kernel's DP AUX and I2C-over-AUX code, as
// gfx/linux/emulated/kernel_behaviours.md lists them: the emulated kernel's --sim
// knobs that call it up, and what the backend makes of it. Each row runs
// over the emulated kernel directly and through the system calls over FUSE.
struct KernelCase {
    const char* behaviour;
    const char* knobs;
    KernelStep step;
    bool ok;
    int error;         // the errno of a failure
    const char* text;  // in the scan's lines, the run's messages or its error
    // The step takes at least this long (the driver's own tries), in seconds.
    double atLeast = 0;
    // A step that fails on a port whose line is down stays quick.
    double atMost = 0;
    // The driver's own work closes the channel mid-run, when its work runs:
    // which reads got through before follows that time.
    bool closedByTheDriversWork = false;
};

// A F/W payload write: the sample image's 600 KB go in 37,501 pieces.
#define MID_PAYLOAD "@20000"

inline const KernelCase kKernelCases[] = {
    // nouveau 6.12 switches the AUX channel off when its detect finds no
    // sink, and the helpers refuse every access with EBUSY before its
    // transfer(); 6.1's leaves it on.
    {"a stock Debian 13 machine: nouveau 6.12, no i2c-dev, nothing on the output: the channel "
     "off, EBUSY",
     "linux_driver=nouveau-6.12,linux_kernel=noi2cdev,linux_connector=card0-DP-1:disconnected+chip,"
     "sink_count=0",
     KernelStep::Scan, false, EBUSY,
     "switched the port's AUX channel off because its last detect found no sink", 0, 1.0},
    {"Debian 12's nouveau 6.1, no i2c-dev, nothing on the output: the converter answers",
     "linux_driver=nouveau-6.1,linux_kernel=noi2cdev,linux_connector=card0-DP-1:disconnected+chip,"
     "sink_count=0",
     KernelStep::Update, true, 0, "drm_dp_aux0 [DP] no connector, port 1 (aux 0), i2c-3 ... OK"},
    {"nouveau 6.12, a monitor plugged into the converter after the last detect: the channel stays "
     "off",
     "linux_driver=nouveau-6.12,linux_connector=card0-DP-1:disconnected+chip", KernelStep::Scan,
     false, EBUSY, "echo detect | sudo tee /sys/class/drm/card0-DP-1/status", 0, 1.0},
    {"nouveau 6.12, hot-plug line down: the channel off, EBUSY",
     "linux_driver=nouveau-6.12,linux_connector=card0-DP-1:disconnected+nohpd+chip",
     KernelStep::Scan, false, EBUSY, "or its hot-plug line is down", 0, 1.0},
    {"nouveau 6.12, a monitor on the output: each restart's detect finds the sink, the channel "
     "stays on",
     "mode=irom,linux_driver=nouveau-6.12", KernelStep::Update, true, 0,
     "Validating F/W payload... done!"},
    {"nouveau 6.12, the monitor unplugged since the last detect: said before the run, and the "
     "chip's restart closes the channel",
     "mode=irom,linux_driver=nouveau-6.12,sink_count=0", KernelStep::Update, false, EBUSY,
     "Warning: the converter reports no sink (SINK_COUNT 0", 0, 0, true},
    {"nouveau 6.12, App mode, the monitor unplugged since the last detect: only the restart into "
     "the new firmware closes the channel, after the update",
     "mode=app,linux_driver=nouveau-6.12,sink_count=0", KernelStep::Update, true, 0,
     "in App mode the update completes and cannot be verified", 0, 0, true},
    {"nouveau 6.1, no monitor: the restarts change nothing",
     "mode=irom,linux_driver=nouveau-6.1,"
     "sink_count=0",
     KernelStep::Update, true, 0, "Validating F/W payload... done!"},
    {"iROM mode, pieces of 16 and DPCD_REV read before each read", "mode=irom", KernelStep::Update,
     true, 0, "Sending F/W payload... done!"},
    {"App mode", "mode=app", KernelStep::Update, true, 0, "Validating F/W payload... done!"},
    {"NAK: 32 tries, then EIO", "linux_aux=write:nak" MID_PAYLOAD, KernelStep::Update, false, EIO,
     "(EIO: Input/output error)"},
    {"DEFER 31 times: the 32nd try goes through", "linux_aux=write:defer" MID_PAYLOAD "*31",
     KernelStep::Update, true, 0, "Sending F/W payload... done!"},
    {"DEFER 32 times: EIO", "linux_aux=write:defer" MID_PAYLOAD "*32", KernelStep::Update, false,
     EIO, "NativeAuxWrite at 0x"},
    {"no reply: ETIMEDOUT", "linux_aux=write:timeout" MID_PAYLOAD, KernelStep::Update, false,
     ETIMEDOUT, "(ETIMEDOUT: Connection timed out)"},
    {"a short ACK: the whole piece again", "linux_aux=write:short" MID_PAYLOAD "*3",
     KernelStep::Update, true, 0, "Sending F/W payload... done!"},
    {"short ACKs only: EPROTO", "linux_aux=write:short" MID_PAYLOAD, KernelStep::Update, false,
     EPROTO, "fewer bytes than asked"},
    {"every other write's ACK lost: each piece and request reaches the chip twice, iROM",
     "mode=irom,linux_aux=write:lostack%2", KernelStep::Update, true, 0,
     "Validating F/W payload... done!"},
    {"every other write's ACK lost, App mode", "mode=app,linux_aux=write:lostack%2",
     KernelStep::Update, true, 0, "Validating F/W payload... done!"},
    {"reads NAKed 10 times, then answered", "linux_aux=read:nak@40*10", KernelStep::Update, true, 0,
     "Sending F/W payload... done!"},
    {"the node removed mid-payload: ENODEV on the open descriptor", "linux_remove=20000",
     KernelStep::Update, false, ENODEV, "the DP AUX device went away"},
    {"status disconnected is a hint: the port is probed",
     "linux_connector=card0-DP-1:disconnected+chip,sink_count=0", KernelStep::Scan, true, 0,
     "card0-DP-1 [DP] disconnected, port 1 (aux 0), i2c-3 ... OK"},
    {"status unknown", "linux_connector=card0-DP-1:unknown+chip", KernelStep::Scan, true, 0,
     "card0-DP-1 [DP] unknown, port 1 (aux 0), i2c-3 ... OK"},
    // A port whose hot-plug line is down, as each driver and kernel says it.
    {"i915 6.12, hot-plug line down: ENXIO after the line is polled, about 0.2 s an access",
     "linux_driver=i915-6.12,linux_connector=card0-DP-1:disconnected+nohpd+chip", KernelStep::Scan,
     false, ENXIO, "hot-plug line is down", 0.15, 1.0},
    {"i915 6.1, hot-plug line down: 32 accesses of 5 tries, then ETIMEDOUT, 0.64 s",
     "linux_driver=i915-6.1,linux_connector=card0-DP-1:disconnected+nohpd+chip", KernelStep::Scan,
     false, ETIMEDOUT, "on a port whose hot-plug line is down", 0.64, 5.0},
    {"amdgpu, hot-plug line down: EIO (HPD_DISCON)",
     "linux_driver=amdgpu,linux_connector=card0-DP-1:nohpd+chip", KernelStep::Scan, false, EIO,
     "amdgpu gives EIO when the port's hot-plug line is down", 0, 1.0},
    {"nouveau 6.1, sink not detected: ENXIO",
     "linux_driver=nouveau-6.1,linux_connector=card0-DP-1:nohpd+chip", KernelStep::Scan, false,
     ENXIO, "hot-plug line is down", 0, 1.0},
    // The converter pulled out of a fixed connector mid-payload: the node
    // stays, the driver says the line is down.
    {"i915 6.12, converter pulled mid-payload: ENXIO", "linux_driver=i915-6.12,linux_hpd=20000:0",
     KernelStep::Update, false, ENXIO, "dropped mid-run"},
    {"i915 6.1, converter pulled mid-payload: ETIMEDOUT", "linux_driver=i915-6.1,linux_hpd=20000:0",
     KernelStep::Update, false, ETIMEDOUT, "Plug it in again, then run again"},
    {"amdgpu, converter pulled mid-payload: EIO", "linux_driver=amdgpu,linux_hpd=20000:0",
     KernelStep::Update, false, EIO, "amdgpu gives EIO when the port's hot-plug line drops"},
    {"nouveau 6.1, converter pulled mid-payload: ENXIO",
     "linux_driver=nouveau-6.1,linux_hpd=20000:0", KernelStep::Update, false, ENXIO,
     "dropped mid-run"},
    {"nouveau 6.12, converter pulled mid-payload: ENXIO, then EBUSY once its detect closed the "
     "channel",
     "linux_driver=nouveau-6.12,linux_hpd=20000:0", KernelStep::Update, false, EBUSY,
     "the converter restarted or its hot-plug line dropped mid-run"},
    {"nouveau 6.12, the line back after 300 ms: its detect opens the channel, the run goes on",
     "linux_driver=nouveau-6.12,linux_hpd=20000:300", KernelStep::Update, true, 0,
     "Validating F/W payload... done!"},
    {"i915 6.12, the line back after 300 ms: the run goes on",
     "linux_driver=i915-6.12,linux_hpd=20000:300", KernelStep::Update, true, 0,
     "Validating F/W payload... done!"},
    {"i915 6.1, the line back after 300 ms: the run goes on",
     "linux_driver=i915-6.1,linux_hpd=20000:300", KernelStep::Update, true, 0,
     "Validating F/W payload... done!"},
    // A GPU that suspends itself 3 s after the driver loaded: the run keeps
    // it awake.
    {"nouveau, runtime PM: power/control on for the run",
     "linux_driver=nouveau,linux_runpm=auto:3000", KernelStep::Update, true, 0,
     "Validating F/W payload... done!"},
    {"amdgpu, runtime PM: power/control on for the run",
     "linux_driver=amdgpu,linux_runpm=auto:3000", KernelStep::Update, true, 0,
     "Validating F/W payload... done!"},
    {"nouveau on 6.12: the AUX device parented nowhere, found by its name",
     "linux_driver=nouveau-6.12", KernelStep::Update, true, 0,
     "card0-DP-1 [DP] connected, port 1 (aux 0), i2c-3 ... OK"},
    {"nouveau on 6.1: the AUX device named sor-..., a port of its own", "linux_driver=nouveau-6.1",
     KernelStep::Update, true, 0, "drm_dp_aux0 [DP] no connector, port 1 (aux 0), i2c-3 ... OK"},
    {"amdgpu's layout", "linux_driver=amdgpu", KernelStep::Update, true, 0,
     "Sending F/W payload... done!"},
    {"no i2c-dev: the branch probe and the update need only the AUX node", "linux_kernel=noi2cdev",
     KernelStep::Update, true, 0, "Sending F/W payload... done!"},
    {"no i2c-dev: the DDC probe names the module", "linux_kernel=noi2cdev", KernelStep::DdcScan,
     false, ENOENT, "sudo modprobe i2c-dev"},
    {"the DDC probe through I2C-over-AUX", "", KernelStep::DdcScan, true, 0, "i2c-3 ... OK"},
    {"I2C NAK: EREMOTEIO at once", "linux_aux=i2c:nak", KernelStep::DdcScan, false, EREMOTEIO,
     "DdcAuxWrite... failed! (EREMOTEIO"},
    {"I2C DEFER 6 times, then ACK", "linux_aux=i2c:defer@2*6", KernelStep::DdcScan, true, 0,
     "i2c-3 ... OK"},
    {"an I2C piece answered short: its rest follows, and the later pieces are as short",
     "linux_aux=i2c:short@5*1", KernelStep::DdcScan, true, 0, "i2c-3 ... OK"},
    {"the I2C DEFER adds a try: 13 on the start, the 14th goes", "linux_aux=i2c:i2cdefer*13",
     KernelStep::DdcScan, true, 0, "i2c-3 ... OK"},
    {"the I2C DEFER adds 7 tries at most: 14 are EREMOTEIO", "linux_aux=i2c:i2cdefer*14",
     KernelStep::DdcScan, false, EREMOTEIO, "(EREMOTEIO"},
    {"I2C DEFER for good: EREMOTEIO", "linux_aux=i2c:defer", KernelStep::DdcScan, false, EREMOTEIO,
     "(EREMOTEIO"},
    {"I2C no reply: ETIMEDOUT", "linux_aux=i2c:timeout", KernelStep::DdcScan, false, ETIMEDOUT,
     "(ETIMEDOUT"},
    {"the driver's own Source OUI after the driver's boot: ours is sent again",
     "mode=irom,linux_oui=on", KernelStep::Update, true, 0,
     "Source OUI reads 00-AA-01 after the chip restarted"},
    {"i915 detects the chip after each restart: DPCD caps, descriptor and EDID between our "
     "transfers",
     "mode=irom,linux_driver=i915-6.1", KernelStep::Update, true, 0,
     "Validating F/W payload... done!"},
    {"no detect: the same run", "mode=irom,linux_detect=off", KernelStep::Update, true, 0,
     "Validating F/W payload... done!"},
};

// Update rows the guest leaves out: each differs from the row it names only
// in the chip model (its mode, or its SINK_COUNT where the driver ignores
// it), so Debian's kernel takes the same path in both and the guest runs
// that one. The emulated kernel still runs every row (GfxLinuxTest's
// KernelBehaviours, and through the system calls LinuxFuseTest's
// KernelBehavioursThroughTheSystemCalls); GfxLinuxTest holds each pair to
// differing in chip knobs alone.
struct GuestLeftOut {
    const char* knobs;
    const char* sameKernelPathAs;  // the knobs of the update row the guest runs
};

inline const GuestLeftOut kGuestLeavesOut[] = {
    // The App mode's update: the same helpers and the same detect.
    {"mode=app", "mode=irom"},
    {"mode=app,linux_aux=write:lostack%2", "mode=irom,linux_aux=write:lostack%2"},
    // The naming rows: their scan is the update row's first step. The
    // guest's own tests scan these names too (AConnectorProbeOpensNouveausChannel
    // for 6.12's; 6.1's "drm_dp_aux0 ... no connector" in its no-i2c-dev row).
    {"linux_driver=nouveau-6.12", "mode=irom,linux_driver=nouveau-6.12"},
    {"linux_driver=nouveau-6.1", "mode=irom,linux_driver=nouveau-6.1,sink_count=0"},
};

// The entry that leaves a row out of the guest, or null.
inline const GuestLeftOut* LeftOutOfTheGuest(const KernelCase& c) {
    if (c.step != KernelStep::Update) return nullptr;
    for (const GuestLeftOut& l : kGuestLeavesOut) {
        if (std::string_view(c.knobs) == l.knobs) return &l;
    }
    return nullptr;
}

// Runs a case's step on a backend whose kernel serves its knobs, and checks
// what came of it.
inline void RunKernelCase(const KernelCase& c, GfxLibLinux& gfx, Clock& clock) {
    // Covers the whole function, so a failed check inside UpdateOnScannedPort names the row too.
    SCOPED_TRACE(std::string(c.behaviour) + " (" + c.knobs + ")");
    // Ends this case at once on failure, as nothing after it means anything without an open
    // backend. The later checks are EXPECTs, so one bad row shows all its differences together.
    ASSERT_EQ(gfx.Init(), GFX_OK) << gfx.GetErrorText();
    // Update rows scan with the branch probe as well; only DdcScan rows go through DDC. That is
    // why an Update can pass on a kernel without i2c-dev while the DdcScan row there expects
    // ENOENT.
    const int32_t mode = c.step == KernelStep::DdcScan ? PROBE_DDC : PROBE_BRANCH_ID;
    // Read after Init, so the first Init does not count towards atLeast and atMost. For an Update
    // row the measured time does include the second Init made in UpdateOnScannedPort.
    const int64_t start = clock.CounterNow();
    uint32_t port = 0;
    std::wstring text;
    // The DDC address matters to the DDC probe only; the branch probe is given 0. The text
    // receives the scan's lines even when a row expects the scan to fail, and is checked below.
    GfxStatus scanned = gfx.ScanPorts(mode, &port, mode == PROBE_DDC ? 0x6E : 0, text);
    bool ok = scanned == GFX_OK;
    // A failed scan skips the update and leaves ok false. A row that expects success then fails on
    // ok; one that expects a mid-run failure is still held to its errno and text.
    if (ok && c.step == KernelStep::Update) {
        // Lives only for this block, while the backend and clock it points to belong to the caller
        // and outlive it.
        IspEngine engine;
        engine.printTimeStamp = false;
        // Closes the backend, hands it to the engine with the clock, loads both sample images,
        // opens it again and runs. The error state checked below is therefore the one the run left
        // behind.
        ok = UpdateOnScannedPort(gfx, engine, clock);
        // Appended to the scan's lines, not replacing them, so an Update row may look for either.
        // The nouveau 6.12 row expects the port line from the scan, others a progress message from
        // the run.
        for (const std::wstring& m : engine.Messages())
            text += m;
        // Some rows look for words that belong to the error and not to a message, such as "(EIO:
        // Input/output error)", so the backend's error text goes in last.
        text += gfx.GetErrorText();
    }
    EXPECT_EQ(ok, c.ok) << ToUtf8(text);
    // The error code is compared only for rows that expect a failure. If such a row succeeds by
    // mistake, the check above reports it and this one most likely does as well.
    if (!c.ok) {
        EXPECT_EQ(gfx.GetErrorCode(), c.error) << ToUtf8(gfx.GetErrorText());
    }
    // The table holds narrow UTF-8 text, while the backend and engine speak in wide strings, so
    // the row's text is widened before the search.
    EXPECT_NE(text.find(FromUtf8(c.text)), std::wstring::npos) << ToUtf8(text);
    // Counter ticks divided by ticks per second. It uses the caller's clock, so on a virtual clock
    // this is simulated time and the bounds do not depend on the machine's speed.
    const double seconds = static_cast<double>(clock.CounterNow() - start) /
                           static_cast<double>(clock.CounterFrequency());
    // Rows without a lower bound have 0, which any run meets. The i915 6.1 row asks for 0.64 s: 32
    // accesses of 5 tries are 160 tries, or 4 ms each. A backend that gave up early would fall
    // below it.
    EXPECT_GE(seconds, c.atLeast);
    // Here 0 means no upper limit, not a limit of zero. The i915 6.12 row sets 1.0, so a backend
    // that kept retrying a dead port for longer fails even with the right errno.
    if (c.atMost > 0) {
        EXPECT_LE(seconds, c.atMost);
    }
}

}  // namespace sorv::test
