#include <gtest/gtest.h>

#include <cerrno>

#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/linux/gfx_lib_linux.h"
#include "gfx/linux/kernel_model.h"
#include "platform/native_path.h"
#include "platform/virtual_clock.h"
#include "tests/support/run_bench.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

namespace sorv {
namespace {

using linuxdrm::ConnectorSpec;
using linuxdrm::EmulatedKernel;
using linuxdrm::KernelFaults;

// The Linux backend over the emulated kernel, on virtual time.
struct LinuxBench {
    explicit LinuxBench(std::vector<ConnectorSpec> connectors = EmulatedKernel::OneChip(),
                        KernelFaults faults = {}, sim::ChipConfig chip = {.mode = sim::Mode::App},
                        sim::Faults chipFaults = {})
        : kernel(clock, std::move(connectors), std::move(faults), chip, chipFaults),
          gfx(clock, kernel) {}

    std::wstring Scan(GfxStatus expected = GFX_OK, int32_t mode = PROBE_BRANCH_ID) {
        EXPECT_EQ(gfx.Init(), GFX_OK) << gfx.GetErrorText();
        std::wstring out;
        EXPECT_EQ(gfx.ScanPorts(mode, &port, mode == PROBE_DDC ? 0x6E : 0, out), expected) << out;
        return out;
    }
    // A whole update on the port the scan chose, the backend handed over as
    // the dialog does.
    bool Run(IspEngine& engine) { return test::UpdateOnScannedPort(gfx, engine, clock); }

    VirtualClock clock;
    EmulatedKernel kernel;
    GfxLibLinux gfx;
    uint32_t port = 0;
};

TEST(GfxLinuxTest, InitNamesWhatTheKernelLacks) {
    const struct {
        KernelFaults faults;
        int code;
        const wchar_t* text;
    } cases[] = {
        {{.noDrm = true},
         ENOENT,
         L"No DP AUX device: no DRM graphics driver (/sys/class/drm cannot be read) (ENOENT: No "
         L"such file or directory)"},
        {{.noAuxDevices = true},
         ENOENT,
         L"No DP AUX device (/dev/drm_dp_aux*): the kernel has no DP AUX character devices "
         L"(CONFIG_DRM_DISPLAY_DP_AUX_CHARDEV, before Linux 6.1 CONFIG_DRM_DP_AUX_CHARDEV) "
         L"(ENOENT: No such file or directory)"},
    };
    for (const auto& c : cases) {
        LinuxBench b(EmulatedKernel::OneChip(), c.faults);
        EXPECT_EQ(b.gfx.Init(), GFX_DRIVER_ERROR);
        EXPECT_EQ(b.gfx.vendorName, L"Linux");
        EXPECT_EQ(b.gfx.GetErrorCode(), c.code);
        EXPECT_EQ(b.gfx.GetErrorText(), c.text);
    }
}

TEST(GfxLinuxTest, ScanListsEveryConnectorAndTakesTheFirstChip) {
    LinuxBench b({{.name = "card0-DP-1", .connected = false},
                  {.name = "card0-HDMI-A-1", .aux = -1},
                  {.name = "card0-eDP-1", .aux = 1, .i2c = -1},
                  {.name = "card1-DP-2", .aux = 4, .i2c = 7, .ddcLink = true, .chip = true},
                  {.name = "card1-DP-3", .aux = 5, .i2c = 8, .chip = true}});
    EXPECT_EQ(
        b.Scan(),
        L"     card0-DP-1 [DP] port 1 (aux 0), i2c-3 ... not connected!\r\n"
        L"     card0-eDP-1 [eDP] port 2 (aux 1), no I2C adapter ... NativeAuxRead at 0x00503... "
        L"failed! (ETIMEDOUT: Connection timed out)\r\n"
        L"     card1-DP-2 [DP] port 5 (aux 4), i2c-7 ... OK\r\n");
    EXPECT_EQ(b.port, 5u);  // port numbers start at 1: 0 is any port
    EXPECT_EQ(b.gfx.portType, L"DP");
    // Over DDC a connector without an I2C adapter cannot be asked.
    LinuxBench ddc({{.name = "card0-eDP-1", .i2c = -1, .chip = true},
                    {.name = "card1-DP-2", .aux = 2, .chip = true}});
    EXPECT_EQ(ddc.Scan(GFX_OK, PROBE_DDC),
              L"     card0-eDP-1 [eDP] port 1 (aux 0), no I2C adapter ... N/A\r\n"
              L"     card1-DP-2 [DP] port 3 (aux 2), i2c-3 ... OK\r\n");
}

TEST(GfxLinuxTest, UserNamesTheConnectorOrTheAuxDevice) {
    const std::vector<ConnectorSpec> two{{.name = "card0-DP-1", .chip = true},
                                         {.name = "card0-DP-2", .aux = 6, .i2c = 9, .chip = true}};
    LinuxBench byName(two);
    byName.gfx.SetConnectorName("card0-DP-2");
    EXPECT_EQ(byName.Scan(), L"     card0-DP-2 [DP] port 7 (aux 6), i2c-9 ... OK\r\n");
    LinuxBench byNumber(two);
    byNumber.port = 7;
    EXPECT_EQ(byNumber.Scan(), L"     card0-DP-2 [DP] port 7 (aux 6), i2c-9 ... OK\r\n");
    // Port 1 is aux 0 and nothing else, even with no chip there.
    LinuxBench first({{.name = "card0-DP-1"}, {.name = "card0-DP-2", .aux = 1, .chip = true}});
    first.port = 1;
    EXPECT_EQ(first.Scan(GFX_NOT_FOUND),
              L"     card0-DP-1 [DP] port 1 (aux 0), i2c-3 ... NativeAuxRead at 0x00503... failed! "
              L"(ETIMEDOUT: Connection timed out)\r\n");
    // What does not exist is said, not scanned past in silence.
    LinuxBench unknown(two);
    unknown.gfx.SetConnectorName("card0-DP-7");
    EXPECT_EQ(unknown.Scan(GFX_NOT_FOUND), L"     ==> Connector card0-DP-7 is invalid!\r\n");
    LinuxBench noPort(two);
    noPort.port = 9;
    EXPECT_EQ(noPort.Scan(GFX_NOT_FOUND), L"     ==> User setting (9) is invalid!\r\n");
    // A probe that fails without a text of its own still gives a reason.
    sim::Faults longFault;
    longFault.ddc = sim::DdcFault::LongReply;
    LinuxBench longReply(EmulatedKernel::OneChip(), {}, {.mode = sim::Mode::App}, longFault);
    EXPECT_EQ(longReply.Scan(GFX_NOT_FOUND, PROBE_DDC),
              L"     card0-DP-1 [DP] port 1 (aux 0), i2c-3 ... No valid reply (status 7)\r\n");
}

TEST(GfxLinuxTest, PermissionDeniedSaysHowToGetAccess) {
    LinuxBench b(EmulatedKernel::OneChip(), {.openError = EACCES});
    const std::wstring out = b.Scan(GFX_NOT_FOUND);
    EXPECT_EQ(
        out,
        L"     card0-DP-1 [DP] port 1 (aux 0), i2c-3 ... Opening /dev/drm_dp_aux0 failed! (EACCES: "
        L"Permission denied): give your user the DP AUX and I2C devices with the udev rule "
        L"(README, Linux) or run as root\r\n");
    EXPECT_EQ(b.gfx.GetErrorCode(), EACCES);
}

TEST(GfxLinuxTest, ProgramsTheChipInBothModesAndWithShortTransfers) {
    for (const sim::Mode mode : {sim::Mode::Irom, sim::Mode::App}) {
        for (const uint32_t shortTransfers : {0u, 3u}) {
            LinuxBench b(EmulatedKernel::OneChip(), {.shortTransfers = shortTransfers},
                         {.mode = mode});
            b.Scan();
            IspEngine engine;
            ASSERT_TRUE(b.Run(engine)) << engine.GetLastErrorText();
            EXPECT_TRUE(b.kernel.ChipOn(0)->UpdateEnded());
            EXPECT_EQ(b.kernel.ChipOn(0)->FirmwareReceived().size(), test::FwPayload());
        }
    }
}

// A failing transfer ends the run with its errno; the failure marker still
// reaches the chip after it.
TEST(GfxLinuxTest, TransferErrorsMidPayload) {
    const struct {
        KernelFaults::Transfer fault;
        const wchar_t* text;
    } cases[] = {
        {{'w', EIO, 3000}, L"(EIO: Input/output error)"},
        {{'w', ETIMEDOUT, 5000}, L"(ETIMEDOUT: Connection timed out)"},
    };
    for (const auto& c : cases) {
        KernelFaults faults{.transfers = {c.fault}};
        LinuxBench run(EmulatedKernel::OneChip(), faults);
        run.Scan();
        IspEngine engine;
        EXPECT_FALSE(run.Run(engine));
        EXPECT_EQ(run.gfx.GetErrorCode(), c.fault.error);
        EXPECT_NE(run.gfx.GetErrorText().find(c.text), std::wstring::npos)
            << run.gfx.GetErrorText();
        EXPECT_TRUE(run.kernel.ChipOn(0)->FailureMarked());
    }
}

// A root standing for "/" moves where paths are looked up, and no further:
// a link inside it that leads out is never followed, for a device node or a
// sysfs file alike.
TEST(LinuxKernelRootTest, NothingIsOpenedThroughALinkThatLeavesTheRoot) {
    test::TempDir dir;
    const std::string root = NativePathBytes(dir.PathOf(L"root"));
    const std::string outside = NativePathBytes(dir.PathOf(L"outside.txt"));
    dir.Write(L"outside.txt", "keep me\n");
    for (const char* folder : {"", "/dev", "/sys"})
        ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0);
    dir.Write(L"root/dev/drm_dp_aux0", "");
    dir.Write(L"root/sys/status", "connected\n");
    ASSERT_EQ(symlink(outside.c_str(), (root + "/dev/drm_dp_aux1").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/sys/name").c_str()), 0);
    ASSERT_EQ(symlink("../sys/status", (root + "/dev/inside").c_str()), 0);
    setenv(linuxdrm::kRootVariable, root.c_str(), 1);
    linuxdrm::KernelIo& kernel = linuxdrm::SystemKernel();

    const int fd = kernel.Open("/dev/drm_dp_aux0");
    EXPECT_GE(fd, 0);
    if (fd >= 0) kernel.Close(fd);
    EXPECT_EQ(kernel.Open("/dev/drm_dp_aux1"), -ELOOP);
    std::string text;
    EXPECT_EQ(kernel.ReadText("/sys/name", text), ELOOP);
    EXPECT_EQ(kernel.ReadText("/dev/inside", text), 0);
    EXPECT_EQ(text, "connected\n");
    unsetenv(linuxdrm::kRootVariable);
    EXPECT_EQ(dir.Read(L"outside.txt"), "keep me\n");
}

}  // namespace
}  // namespace sorv
