#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <tuple>

#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/linux/emulated/kernel_model.h"
#include "gfx/linux/gfx_lib_linux.h"
#include "platform/native_path.h"
#include "platform/utf8.h"
#include "platform/virtual_clock.h"
#include "simknobs/knob_table.h"
#include "simknobs/sim_options.h"
#include "tests/support/kernel_cases.h"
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
         L"(CONFIG_DRM_DISPLAY_DP_AUX_CHARDEV, on Linux 6.1 and before CONFIG_DRM_DP_AUX_CHARDEV) "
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
    LinuxBench b({{.name = "card0-DP-1", .status = "disconnected"},
                  {.name = "card0-HDMI-A-1", .aux = -1},
                  {.name = "card0-eDP-1", .aux = 1, .i2c = -1},
                  {.name = "card1-DP-2", .aux = 4, .i2c = 7, .ddcLink = true, .chip = true},
                  {.name = "card1-DP-3", .aux = 5, .i2c = 8, .chip = true}});
    EXPECT_EQ(b.Scan(),
              L"     card0-DP-1 [DP] disconnected, port 1 (aux 0), i2c-3 ... NativeAuxRead at "
              L"0x00503... failed! (ETIMEDOUT: Connection timed out) (the connector is "
              L"disconnected: nothing on the converter's output, or no converter)\r\n"
              L"     card0-eDP-1 [eDP] connected, port 2 (aux 1), no I2C adapter ... NativeAuxRead "
              L"at 0x00503... failed! (ETIMEDOUT: Connection timed out)\r\n"
              L"     card1-DP-2 [DP] connected, port 5 (aux 4), i2c-7 ... OK\r\n");
    EXPECT_EQ(b.port, 5u);  // port numbers start at 1: 0 is any port
    EXPECT_EQ(b.gfx.portType, L"DP");
    // Over DDC a connector without an I2C adapter cannot be asked.
    LinuxBench ddc({{.name = "card0-eDP-1", .i2c = -1, .chip = true},
                    {.name = "card1-DP-2", .aux = 2, .chip = true}});
    EXPECT_EQ(ddc.Scan(GFX_OK, PROBE_DDC),
              L"     card0-eDP-1 [eDP] connected, port 1 (aux 0), no I2C adapter ... N/A\r\n"
              L"     card1-DP-2 [DP] connected, port 3 (aux 2), i2c-3 ... OK\r\n");
}

TEST(GfxLinuxTest, UserNamesTheConnectorOrTheAuxDevice) {
    const std::vector<ConnectorSpec> two{{.name = "card0-DP-1", .chip = true},
                                         {.name = "card0-DP-2", .aux = 6, .i2c = 9, .chip = true}};
    LinuxBench byName(two);
    byName.gfx.SetConnectorName("card0-DP-2");
    EXPECT_EQ(byName.Scan(), L"     card0-DP-2 [DP] connected, port 7 (aux 6), i2c-9 ... OK\r\n");
    LinuxBench byNumber(two);
    byNumber.port = 7;
    EXPECT_EQ(byNumber.Scan(), L"     card0-DP-2 [DP] connected, port 7 (aux 6), i2c-9 ... OK\r\n");
    // An AUX device no connector claims is named by its node.
    LinuxBench byNode(
        two, {.driver = linuxdrm::DrmDriver::Nouveau, .release = linuxdrm::KernelRelease::V6_1});
    byNode.gfx.SetConnectorName("drm_dp_aux6");
    EXPECT_EQ(byNode.Scan(),
              L"     drm_dp_aux6 [DP] no connector, port 7 (aux 6), i2c-9 ... OK\r\n");
    // Port 1 is aux 0 and nothing else, even with no chip there.
    LinuxBench first({{.name = "card0-DP-1"}, {.name = "card0-DP-2", .aux = 1, .chip = true}});
    first.port = 1;
    EXPECT_EQ(first.Scan(GFX_NOT_FOUND),
              L"     card0-DP-1 [DP] connected, port 1 (aux 0), i2c-3 ... NativeAuxRead at "
              L"0x00503... failed! (ETIMEDOUT: Connection timed out)\r\n");
    // What does not exist is said, not scanned past in silence, with what
    // this machine has instead.
    LinuxBench unknown(two);
    unknown.gfx.SetConnectorName("card0-DP-7");
    EXPECT_EQ(unknown.Scan(GFX_NOT_FOUND),
              L"     ==> Connector card0-DP-7 is invalid!\r\n"
              L"     The ports here: card0-DP-1 (port 1), card0-DP-2 (port 7)\r\n");
    LinuxBench noPort(
        two, {.driver = linuxdrm::DrmDriver::Nouveau, .release = linuxdrm::KernelRelease::V6_1});
    noPort.port = 9;
    EXPECT_EQ(noPort.Scan(GFX_NOT_FOUND),
              L"     ==> User setting (9) is invalid!\r\n"
              L"     The ports here: card0-DP-1 (no AUX device), card0-DP-2 (no AUX device), "
              L"drm_dp_aux0 (port 1), drm_dp_aux6 (port 7)\r\n");
    // A probe that fails without a text of its own still gives a reason.
    sim::Faults longFault;
    longFault.ddc = sim::DdcFault::LongReply;
    LinuxBench longReply(EmulatedKernel::OneChip(), {}, {.mode = sim::Mode::App}, longFault);
    EXPECT_EQ(longReply.Scan(GFX_NOT_FOUND, PROBE_DDC),
              L"     card0-DP-1 [DP] connected, port 1 (aux 0), i2c-3 ... No valid reply (status "
              L"7)\r\n");
}

TEST(GfxLinuxTest, PermissionDeniedSaysHowToGetAccess) {
    LinuxBench b(EmulatedKernel::OneChip(), {.openError = EACCES});
    const std::wstring out = b.Scan(GFX_NOT_FOUND);
    EXPECT_EQ(
        out,
        L"     card0-DP-1 [DP] connected, port 1 (aux 0), i2c-3 ... Opening /dev/drm_dp_aux0 "
        L"failed! (EACCES: Permission denied): give your user the DP AUX and I2C devices "
        L"with the udev rule 70-sorvisp.rules and the group sorvisp (docs/linux.md, installed "
        L"as /usr/share/doc/sorvisp/linux.md.gz), or run as root\r\n");
    EXPECT_EQ(b.gfx.GetErrorCode(), EACCES);
}

// Every behaviour of the kernel's DP helpers the backend meets, over the
// emulated kernel; linux_fuse_test runs the same table through the system
// calls.
TEST(GfxLinuxTest, KernelBehaviours) {
    for (const test::KernelCase& c : test::kKernelCases) {
        simknobs::SimSetup setup;
        std::string error;
        ASSERT_TRUE(simknobs::ParseSimKnobs(c.knobs, setup, error)) << c.knobs << ": " << error;
        VirtualClock clock;
        EmulatedKernel kernel(
            clock,
            setup.linuxConnectors.empty() ? EmulatedKernel::OneChip() : setup.linuxConnectors,
            setup.linuxFaults, setup.config, setup.faults);
        GfxLibLinux gfx(clock, kernel);
        test::RunKernelCase(c, gfx, clock);
    }
}

// The guest leaves an update row out only for one it runs whose knobs are
// the same but for the chip's: the kernel's path is the same in both.
TEST(GfxLinuxTest, TheGuestLeavesOutOnlyRowsThatDifferInTheChipModel) {
    const auto notChip = [](const std::string& knobs) {
        std::set<std::string> rest;
        for (size_t at = 0; at <= knobs.size();) {
            const size_t end = std::min(knobs.find(',', at), knobs.size());
            const std::string item = knobs.substr(at, end - at);
            const std::string name = item.substr(0, item.find('='));
            const auto chip = simknobs::ChipKnobs();
            if (!item.empty() && std::none_of(chip.begin(), chip.end(),
                                              [&](const auto& k) { return name == k.name; }))
                rest.insert(item);
            at = end + 1;
        }
        return rest;
    };
    const auto updateRows = [](const char* knobs) {
        return std::count_if(std::begin(test::kKernelCases), std::end(test::kKernelCases),
                             [&](const test::KernelCase& c) {
                                 return c.step == test::KernelStep::Update &&
                                        std::string_view(c.knobs) == knobs;
                             });
    };
    for (const test::GuestLeftOut& l : test::kGuestLeavesOut) {
        SCOPED_TRACE(l.knobs);
        EXPECT_EQ(updateRows(l.knobs), 1);
        EXPECT_EQ(updateRows(l.sameKernelPathAs), 1);
        EXPECT_NE(std::string_view(l.knobs), l.sameKernelPathAs);
        EXPECT_EQ(notChip(l.knobs), notChip(l.sameKernelPathAs));
        for (const test::GuestLeftOut& other : test::kGuestLeavesOut) {
            EXPECT_NE(std::string_view(other.knobs), l.sameKernelPathAs) << "left out too";
        }
    }
}

// What the kernel does on the wire, seen from the chip: a 1-byte read of
// DPCD_REV before each read of at most 16 bytes, writes of at most 16, and
// with every other ACK lost each write heard twice and the image whole.
TEST(GfxLinuxTest, TheChipSeesWhatTheKernelSends) {
    KernelFaults lost;
    lost.replies = {{'w', linuxdrm::WireReply::LostAck, 1, 0, 2}};
    for (const bool lose : {false, true}) {
        LinuxBench b(EmulatedKernel::OneChip(), lose ? lost : KernelFaults{});
        b.kernel.ChipOn(0)->RecordTraffic();
        b.Scan();
        IspEngine engine;
        ASSERT_TRUE(b.Run(engine)) << engine.GetLastErrorText();
        const auto traffic = b.kernel.ChipOn(0)->Traffic();
        size_t writes = 0;
        for (size_t i = 0; i < traffic.size(); ++i) {
            const sim::Transaction& t = traffic[i];
            ASSERT_LE(t.bytes.size(), 16u);
            if (t.kind == sim::TxKind::NativeWrite) ++writes;
            if (t.kind != sim::TxKind::NativeRead || t.address == 0) continue;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(traffic[i - 1].address, 0u) << "a read not after the probe of DPCD_REV";
            EXPECT_EQ(traffic[i - 1].bytes.size(), 1u);
        }
        const size_t pieces = (test::FwPayload() + 15) / 16;  // an App-mode chip: no driver
        EXPECT_GE(writes, lose ? 2 * pieces : pieces);
        EXPECT_LT(writes, lose ? 2 * pieces + 40 : pieces + 20);
        EXPECT_EQ(b.kernel.ChipOn(0)->FirmwareReceived().size(), test::FwPayload());
        EXPECT_TRUE(b.kernel.ChipOn(0)->UpdateEnded());
    }
}

// The node takes offsets past 0xFFFFF and i915 would send their low 20
// bits: another register. The backend refuses them before any call.
TEST(GfxLinuxTest, AddressesPastTheDpcdAreRefused) {
    LinuxBench b;
    b.Scan();
    uint8_t byte = 0x55;
    ASSERT_EQ(b.kernel.PWrite(3, &byte, 1, 0x10050E), 1);  // the kernel's own node: it goes out
    EXPECT_EQ(b.kernel.ChipOn(0)->CmdStatus(), 0x55);
    const uint32_t before = b.kernel.TransferCalls('w') + b.kernel.TransferCalls('r');
    EXPECT_EQ(b.gfx.NativeAuxWrite(0x10050E, &byte, 1), GFX_DRIVER_ERROR);
    EXPECT_EQ(b.gfx.GetErrorCode(), EINVAL);
    EXPECT_EQ(b.gfx.GetErrorText(),
              L"NativeAuxWrite at 0x10050E... refused: DPCD addresses end at 0xFFFFF (EINVAL: "
              L"Invalid argument)");
    uint8_t block[32];
    EXPECT_EQ(b.gfx.NativeAuxRead(0xFFFF0, block, 32), GFX_DRIVER_ERROR);
    EXPECT_EQ(b.kernel.TransferCalls('w') + b.kernel.TransferCalls('r'), before);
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
    linuxdrm::NodeOwner owner;
    EXPECT_EQ(kernel.Stat("/dev/drm_dp_aux1", owner), ELOOP);
    EXPECT_EQ(kernel.Stat("/dev/drm_dp_aux0", owner), 0);
    std::string target;
    EXPECT_EQ(kernel.ReadLink("/dev/inside", target), 0);
    EXPECT_EQ(target, "../sys/status");
    ASSERT_EQ(symlink(NativePathBytes(dir.Folder()).c_str(), (root + "/sys/up").c_str()), 0);
    std::vector<std::string> names;
    EXPECT_EQ(kernel.List("/sys/up", names), ELOOP);
    EXPECT_TRUE(names.empty());

    // A link swapped between the inside and the outside while it is read:
    // what is read is never the outside file.
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        const std::string swap = root + "/sys/swap", next = root + "/sys/swap.new";
        for (int i = 0; !done; ++i) {
            unlink(next.c_str());
            if (symlink(i % 2 == 0 ? "status" : outside.c_str(), next.c_str()) == 0)
                rename(next.c_str(), swap.c_str());
        }
    });
    int outsideRead = 0;
    for (int i = 0; i < 2000; ++i) {
        if (kernel.ReadText("/sys/swap", text) == 0 && text == "keep me\n") ++outsideRead;
        const int handle = kernel.Open("/sys/swap");
        if (handle >= 0) {
            char c = 0;
            if (read(handle, &c, 1) == 1 && c == 'k') ++outsideRead;
            kernel.Close(handle);
        }
    }
    done = true;
    swapper.join();
    EXPECT_EQ(outsideRead, 0);
    unsetenv(linuxdrm::kRootVariable);
    EXPECT_EQ(dir.Read(L"outside.txt"), "keep me\n");
}

// A tree under the root is anybody's: a FIFO where an attribute should be
// is refused at once, never waited on (a scan reads power/control first).
TEST(LinuxKernelRootTest, AFifoForAnAttributeIsRefusedWithoutWaiting) {
    test::TempDir dir;
    const std::string root = NativePathBytes(dir.PathOf(L"root"));
    const std::string power = root + "/sys/class/drm/card0/device/power";
    std::filesystem::create_directories(power);
    ASSERT_EQ(mkfifo((power + "/control").c_str(), 0644), 0);
    setenv(linuxdrm::kRootVariable, root.c_str(), 1);
    auto read = std::async(std::launch::async, [] {
        std::string text;
        linuxdrm::KernelIo& kernel = linuxdrm::SystemKernel();
        const int readError = kernel.ReadText("/sys/class/drm/card0/device/power/control", text);
        const int writeError = kernel.WriteText("/sys/class/drm/card0/device/power/control", "on");
        return std::tuple{readError, writeError, linuxdrm::ReadGpuPower(kernel).size()};
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the reader go before failing.
        const int fd = open((power + "/control").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        unsetenv(linuxdrm::kRootVariable);
        FAIL() << "the read of a FIFO waited for a writer";
    }
    unsetenv(linuxdrm::kRootVariable);
    const auto [readError, writeError, cards] = read.get();
    EXPECT_EQ(readError, EINVAL);
    EXPECT_NE(writeError, 0);  // ENXIO with no reader, EINVAL with one
    EXPECT_EQ(cards, 0u);
}

// A GPU that suspends itself after 3 s idle (nouveau on a hybrid laptop):
// the backend sets power/control to on from Init to Uninit and gives back
// "auto"; where it may not write (not root) the GPU is said to be left so,
// and it suspends mid-payload.
TEST(GfxLinuxTest, TheGpuIsKeptAwakeFromInitToUninit) {
    const std::string control = "/sys/class/drm/card0/device/power/control";
    const auto read = [&](EmulatedKernel& k, const std::string& leaf) {
        std::string text;
        EXPECT_EQ(k.ReadText("/sys/class/drm/card0/device/power/" + leaf, text), 0);
        return text;
    };
    KernelFaults faults{.driver = linuxdrm::DrmDriver::Nouveau};
    faults.runtimePm = {true, "auto", 3000};
    {
        LinuxBench b(EmulatedKernel::OneChip(), faults);
        b.Scan();
        EXPECT_EQ(read(b.kernel, "control"), "on\n");
        EXPECT_TRUE(b.gfx.GpusLeftAsleep().empty());
        IspEngine engine;
        EXPECT_TRUE(b.Run(engine));
        EXPECT_EQ(read(b.kernel, "runtime_status"), "active\n");
        b.gfx.Uninit();
        EXPECT_EQ(read(b.kernel, "control"), "auto\n");
        // A station's chips each have a backend on the one GPU: the last
        // to end gives it back.
        GfxLibLinux other(b.clock, b.kernel);
        ASSERT_EQ(b.gfx.Init(), GFX_OK);
        ASSERT_EQ(other.Init(), GFX_OK);
        b.gfx.Uninit();
        EXPECT_EQ(read(b.kernel, "control"), "on\n");
        other.Uninit();
        EXPECT_EQ(read(b.kernel, "control"), "auto\n");
    }
    faults.powerWriteError = EACCES;
    LinuxBench b(EmulatedKernel::OneChip(), faults);
    b.Scan();
    ASSERT_EQ(b.gfx.GpusLeftAsleep().size(), 1u);
    EXPECT_EQ(b.gfx.GpusLeftAsleep()[0].second, EACCES);
    IspEngine engine;
    EXPECT_FALSE(b.Run(engine));
    EXPECT_EQ(b.gfx.GetErrorCode(), EBUSY);
    EXPECT_NE(b.gfx.GetErrorText().find(L"is runtime-suspended, and nouveau refuses"),
              std::wstring::npos);
    EXPECT_EQ(read(b.kernel, "runtime_status"), "suspended\n");
}

// nouveau 6.12's channel, closed by a detect that found no sink, opens on
// the next detect that finds one, and only then: what the hint tells a
// user to do (a connector probe through sysfs) works, and does nothing
// while the converter still reports no sink.
TEST(GfxLinuxTest, ADetectThatFindsASinkOpensNouveausChannel) {
    const std::string status = "/sys/class/drm/card0-DP-1/status";
    for (const uint8_t sinks : {0, 1}) {
        SCOPED_TRACE(sinks);
        KernelFaults faults{.driver = linuxdrm::DrmDriver::Nouveau};
        LinuxBench b({{.status = "disconnected", .chip = true}}, faults,
                     {.mode = sim::Mode::App, .sinkCount = sinks});
        b.Scan(GFX_NOT_FOUND);
        EXPECT_EQ(b.gfx.GetErrorCode(), EBUSY);
        const uint32_t reads = b.kernel.TransferCalls('r');
        EXPECT_EQ(b.kernel.WriteText(status, "detect\n"), 0);
        EXPECT_GT(b.kernel.TransferCalls('r') + b.kernel.Wire().TransferCalls('d'), reads);
        std::string text;
        EXPECT_EQ(b.kernel.ReadText(status, text), 0);
        EXPECT_EQ(text, sinks == 1 ? "connected\n" : "disconnected\n");
        b.Scan(sinks == 1 ? GFX_OK : GFX_NOT_FOUND);
    }
    // Writing there is root's.
    KernelFaults user{.driver = linuxdrm::DrmDriver::Nouveau, .powerWriteError = EACCES};
    LinuxBench b({{.status = "disconnected", .chip = true}}, user);
    EXPECT_EQ(b.kernel.WriteText(status, "detect"), EACCES);
}

// What an errno means depends on who gave it: the same errno names the
// hot-plug line on one driver and kernel and nothing on another.
TEST(GfxLinuxTest, HintsFollowTheDriverAndTheKernel) {
    const struct {
        int error;
        const char* driver;
        const char* release;
        bool midRun;
        bool suspended;
        const wchar_t* says;  // empty: no hint
        bool lineDown;
    } cases[] = {
        {ETIMEDOUT, "i915", "6.1.0-58-amd64", false, false, L"is the converter plugged in", true},
        {ETIMEDOUT, "i915", "6.1.0-58-amd64", true, false, L"Plug it in again, then run again",
         true},
        {ETIMEDOUT, "i915", "6.12.121+deb12-amd64", false, false, L"", false},
        {ETIMEDOUT, "amdgpu", "6.1.0-58-amd64", false, false, L"", false},
        {ENXIO, "i915", "6.12.121+deb12-amd64", false, false, L"hot-plug line is down", true},
        {ENXIO, "nouveau", "6.1.0-58-amd64", true, false, L"dropped mid-run", true},
        {EIO, "amdgpu", "6.12.121+deb12-amd64", false, false, L"amdgpu gives EIO", false},
        {EIO, "i915", "6.12.121+deb12-amd64", false, false, L"", false},
        // nouveau 6.12 awake: the channel its detect closed, never runtime PM.
        {EBUSY, "nouveau", "6.12.121+deb12-amd64", false, false,
         L"switched the port's AUX channel off because its last detect found no sink", true},
        {EBUSY, "nouveau", "6.12.121+deb12-amd64", true, false,
         L"the converter restarted or its hot-plug line dropped mid-run", true},
        {EBUSY, "nouveau", "6.12.121+deb12-amd64", false, true, L"is runtime-suspended", false},
        {EBUSY, "nouveau", "6.1.0-58-amd64", false, false, L"but card0 is not suspended now",
         false},
        {EBUSY, "nouveau", "6.1.0-58-amd64", false, true, L"is runtime-suspended", false},
        {EBUSY, "i915", "6.12.121+deb12-amd64", false, false, L"", false},
        // NVIDIA's GSP firmware and amdgpu's USB4 ports: what is known, no cause named.
        {EBUSY, "nouveau", "6.12.121+deb12-amd64", false, false, L"GSP firmware", true},
        {EINVAL, "nouveau", "6.12.121+deb12-amd64", false, false,
         L"why it refused is not known from the source", false},
        {EINVAL, "nouveau", "6.1.0-58-amd64", false, false, L"", false},
        {EBUSY, "amdgpu", "6.12.121+deb12-amd64", false, false, L"USB4 (Thunderbolt) port", false},
        {EBUSY, "amdgpu", "6.1.0-58-amd64", false, true, L"is runtime-suspended", false},
        {EIO, "amdgpu", "6.12.121+deb12-amd64", false, true, L"power/control", false},
        {ENODEV, "", "", false, false, L"graphics driver was unbound", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.release + " errno " + std::to_string(c.error));
        linuxdrm::DriverSeen seen{"card0", c.driver, c.release};
        std::sscanf(c.release, "%d.%d", &seen.major, &seen.minor);
        seen.suspended = c.suspended;
        const std::wstring hint = linuxdrm::ErrnoHint(c.error, seen, c.midRun);
        if (*c.says == L'\0') {
            EXPECT_EQ(hint, L"");
        } else {
            EXPECT_NE(hint.find(c.says), std::wstring::npos) << ToUtf8(hint);
        }
        EXPECT_EQ(linuxdrm::MeansLineDown(c.error, seen), c.lineDown);
    }
}

}  // namespace
}  // namespace sorv
