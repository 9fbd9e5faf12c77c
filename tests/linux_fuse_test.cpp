// The Linux backend through its real system calls: the emulated kernel served
// as files by FUSE, so directory listing, sysfs reads, open, pread and pwrite
// at DPCD offsets, short counts and errnos all pass through the real layer.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/linux/emulated/kernel_model.h"
#include "gfx/linux/gfx_lib_linux.h"
#include "platform/utf8.h"
#include "platform/virtual_clock.h"
#include "simknobs/sim_options.h"
#include "tests/fuse/kernel_fs.h"
#include "tests/support/gpu_holders.h"
#include "tests/support/kernel_cases.h"
#include "tests/support/run_bench.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace sorv {
namespace {

using linuxdrm::EmulatedKernel;

class LinuxFuseTest : public testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = test::FuseUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
    void TearDown() override {
        unsetenv(linuxdrm::kRootVariable);
        fs_.reset();  // unmounted whatever the test found
        kernel_.reset();
    }
    // The emulated kernel of these --sim knobs served under a mount point the
    // real layer is pointed at; the test is skipped when it cannot be mounted.
    bool Serve(const std::string& knobs, Clock& chipClock) {
        simknobs::SimSetup setup;
        std::string error;
        EXPECT_TRUE(simknobs::ParseSimKnobs(knobs, setup, error)) << error;
        kernel_ = std::make_unique<EmulatedKernel>(
            chipClock,
            setup.linuxConnectors.empty() ? EmulatedKernel::OneChip() : setup.linuxConnectors,
            setup.linuxFaults, setup.config, setup.faults);
        const std::string root = ToUtf8(dir_.PathOf(L"root"));
        mkdir(root.c_str(), 0755);
        fs_ = std::make_unique<test::KernelFs>(*kernel_, root);
        if (!fs_->Mounted()) return false;
        setenv(linuxdrm::kRootVariable, root.c_str(), 1);
        return true;
    }
    std::wstring Scan(GfxLibLinux& gfx, uint32_t& port, GfxStatus expected = GFX_OK) {
        EXPECT_EQ(gfx.Init(), GFX_OK) << gfx.GetErrorText();
        std::wstring out;
        EXPECT_EQ(gfx.ScanPorts(PROBE_BRANCH_ID, &port, 0, out), expected) << out;
        return out;
    }

    test::TempDir dir_;
    std::unique_ptr<EmulatedKernel> kernel_;
    std::unique_ptr<test::KernelFs> fs_;
};

#define SERVE_OR_SKIP(knobs, clock) \
    if (!Serve(knobs, clock)) GTEST_SKIP() << fs_->Problem()

TEST_F(LinuxFuseTest, ScansReadsAndProgramsThroughTheSystemCalls) {
    const struct {
        const char* knobs;
        sim::Mode mode;
    } cases[] = {
        {"linux_connector=card0-DP-1:off,linux_connector=card0-DP-2:chip,mode=irom",
         sim::Mode::Irom},
        {"linux_connector=card0-DP-1:off,linux_connector=card0-DP-2:chip,mode=app", sim::Mode::App},
        // A storm of short transfers: every pread and pwrite moves 3 bytes.
        {"linux_connector=card0-DP-1:off,linux_connector=card0-DP-2:chip,linux_short=3",
         sim::Mode::Irom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knobs);
        VirtualClock clock;
        SERVE_OR_SKIP(c.knobs, clock);
        GfxLibLinux gfx(clock, linuxdrm::SystemKernel());
        uint32_t port = 0;
        const std::wstring out = Scan(gfx, port);
        EXPECT_NE(out.find(L"card0-DP-2 [DP] connected, port 2 (aux 1), i2c-4 ... OK"),
                  std::wstring::npos)
            << out;
        EXPECT_EQ(port, 2u);
        IspEngine engine;
        engine.clock = &clock;
        engine.gfx = &gfx;
        ChipInfo info;
        ASSERT_TRUE(engine.ReadChipInfo(info)) << engine.GetLastErrorText();
        EXPECT_EQ(info.mode, c.mode == sim::Mode::App ? MODE_APP : MODE_IROM);
        ASSERT_TRUE(test::UpdateOnScannedPort(gfx, engine, clock)) << engine.GetLastErrorText();
        const sim::ChipModel& chip = *kernel_->ChipOn(1);
        EXPECT_TRUE(chip.UpdateEnded());
        EXPECT_EQ(chip.FirmwareReceived().size(), test::FwPayload());
        TearDown();
    }
}

// An errno ends the run with it, the failure signal still sent; a signal
// during a call (EINTR) is the real layer's to call again.
TEST_F(LinuxFuseTest, ErrnosComeBackAsTheKernelGivesThem) {
    const struct {
        const char* knobs;
        int error;
    } cases[] = {
        {"linux_fail=write:EIO@3000", EIO},
        {"linux_fail=write:EINTR@3000,linux_fail=read:EINTR@10", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knobs);
        VirtualClock clock;
        SERVE_OR_SKIP(c.knobs, clock);
        GfxLibLinux gfx(clock, linuxdrm::SystemKernel());
        uint32_t port = 0;
        Scan(gfx, port);
        IspEngine engine;
        EXPECT_EQ(test::UpdateOnScannedPort(gfx, engine, clock), c.error == 0);
        EXPECT_EQ(gfx.GetErrorCode(), c.error);
        EXPECT_EQ(kernel_->ChipOn(0)->FailureMarked(), c.error != 0);
        if (c.error == 0) {
            EXPECT_EQ(kernel_->ChipOn(0)->FirmwareReceived().size(), test::FwPayload());
        } else {
            EXPECT_NE(gfx.GetErrorText().find(L"(EIO: Input/output error)"), std::wstring::npos)
                << gfx.GetErrorText();
        }
        TearDown();
    }
    VirtualClock clock;
    SERVE_OR_SKIP("linux_fail=open:EACCES", clock);
    GfxLibLinux gfx(clock, linuxdrm::SystemKernel());
    uint32_t port = 0;
    const std::wstring out = Scan(gfx, port, GFX_NOT_FOUND);
    EXPECT_NE(out.find(L"Opening /dev/drm_dp_aux0 failed! (EACCES: Permission denied): give your "
                       L"user the DP AUX and I2C devices with the udev rule"),
              std::wstring::npos)
        << out;
}

// Every row of the emulated kernel's table but the DDC probe's, through the
// real layer's system calls: the errnos, short counts and layouts reach it
// as files.
TEST_F(LinuxFuseTest, KernelBehavioursThroughTheSystemCalls) {
    for (const test::KernelCase& c : test::kKernelCases) {
        // FUSE serves regular files, and I2C_RDWR is an ioctl only an i2c-dev
        // node takes: the DDC rows run over the emulated kernel alone.
        if (c.step == test::KernelStep::DdcScan) continue;
        VirtualClock clock;
        SERVE_OR_SKIP(c.knobs, clock);
        GfxLibLinux gfx(clock, linuxdrm::SystemKernel());
        test::RunKernelCase(c, gfx, clock);
        TearDown();
    }
}

// The program as a user runs it, its kernel files served by this test.
TEST_F(LinuxFuseTest, SorvispUpdatesOverTheMount) {
    SERVE_OR_SKIP("link=off,erase_ms=300,validate_ms=50,boot_ms=20,process_ms=10,flash_info_ms=5",
                  RealClock());
    test::SetUserFolders(dir_.Folder());
    ASSERT_EQ(test::RunSorvisp({"sample", "--out", "s"}, dir_.Folder()).exitCode, 0);
    const test::ProgramResult r = test::RunSorvisp(
        {"update", "--vendor", "linux", "--config", "s/Config.ini", "--no-history"}, dir_.Folder());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out = r.out;
    std::erase(out, '\r');
    EXPECT_NE(out.find(test::kVerifiedEnd), std::string::npos) << out;
}

// One GPU, runs of the tool in processes of their own, each on its port:
// power/control is a flag, so the count of the runs that keep it awake is
// shared through the lock folder. The GPU must stay awake while any run
// holds it, a run killed outright is found by the next, and what was there
// before the first came is what the last leaves.
class GpuKeptAwakeAcrossProcesses : public LinuxFuseTest {
  protected:
    std::string Power(const std::string& leaf) {
        std::string text;
        EXPECT_EQ(kernel_->ReadText("/sys/class/drm/card0/device/power/" + leaf, text), 0);
        return linuxdrm::TrimmedLine(text);
    }
    // The holders the count lists now.
    int Holders() { return test::GpuHolders(dir_.Folder()); }
    bool WaitForHolders(int n) {
        for (int i = 0; i < 1500 && Holders() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Holders() == n;
    }
    test::Running Start(int port) {
        const std::wstring folder = dir_.PathOf(L"run" + std::to_wstring(++runs_));
        std::filesystem::create_directories(ToUtf8(folder));
        return test::StartSorvisp(
            {"linkcheck", "--vendor", "linux", "--port", "card0-DP-" + std::to_string(port),
             "--reads", "100000", "--log", "run.log"},
            folder);
    }
    int runs_ = 0;
};

TEST_F(GpuKeptAwakeAcrossProcesses, TheLastRunToEndGivesBackWhatWasThere) {
    // Autosuspend after 300 ms idle: a GPU let go under a run suspends at once.
    SERVE_OR_SKIP(
        "linux_driver=nouveau,linux_runpm=auto:300,linux_connector=card0-DP-1:chip,"
        "linux_connector=card0-DP-2:chip,linux_connector=card0-DP-3:chip",
        RealClock());
    test::SetUserFolders(dir_.Folder());
    const auto stop = [](const test::Running& run, int signal) {
        EXPECT_EQ(kill(run.pid, signal), 0);
        return test::WaitFor(run);
    };
    const auto staysAwake = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(Power("control"), "on");
        EXPECT_EQ(Power("runtime_status"), "active");
    };

    // Two runs; the first to start ends first.
    {
        const test::Running a = Start(1);
        ASSERT_TRUE(WaitForHolders(1));
        EXPECT_EQ(Power("control"), "on");
        const test::Running b = Start(2);
        ASSERT_TRUE(WaitForHolders(2));
        EXPECT_EQ(stop(a, SIGTERM).exitCode, 143);
        EXPECT_EQ(Holders(), 1);
        staysAwake();
        EXPECT_EQ(stop(b, SIGTERM).exitCode, 143);
        EXPECT_EQ(Holders(), 0);
        EXPECT_EQ(Power("control"), "auto");
    }
    // Three; the middle one killed outright: the others still count.
    {
        const test::Running a = Start(1);
        ASSERT_TRUE(WaitForHolders(1));
        const test::Running b = Start(2);
        ASSERT_TRUE(WaitForHolders(2));
        const test::Running c = Start(3);
        ASSERT_TRUE(WaitForHolders(3));
        stop(b, SIGKILL);
        EXPECT_EQ(stop(a, SIGTERM).exitCode, 143);
        staysAwake();
        EXPECT_EQ(stop(c, SIGTERM).exitCode, 143);
        EXPECT_EQ(Holders(), 0);
        EXPECT_EQ(Power("control"), "auto");
    }
    // The only run killed: "on" stays, and the next run says so, holds it
    // as the count says and gives "auto" back at its end.
    {
        const test::Running a = Start(1);
        ASSERT_TRUE(WaitForHolders(1));
        stop(a, SIGKILL);
        EXPECT_EQ(Power("control"), "on");
        const test::ProgramResult next =
            test::RunSorvisp({"scan", "--vendor", "linux"}, dir_.Folder());
        EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
        EXPECT_NE(next.out.find(fmt::format("card0: a run of sorvisp (process {}) kept it awake "
                                            "and ended without giving it back",
                                            a.pid)),
                  std::string::npos)
            << next.out;
        EXPECT_EQ(Holders(), 0);
        EXPECT_EQ(Power("control"), "auto");
    }
    // The user's own values: an "on" from before the first run stays; an
    // "auto" written during the runs is kept.
    {
        ASSERT_EQ(kernel_->WriteText("/sys/class/drm/card0/device/power/control", "on"), 0);
        const test::Running a = Start(1);
        ASSERT_TRUE(WaitForHolders(1));
        EXPECT_EQ(stop(a, SIGTERM).exitCode, 143);
        EXPECT_EQ(Power("control"), "on");
        ASSERT_EQ(kernel_->WriteText("/sys/class/drm/card0/device/power/control", "auto"), 0);
        const test::Running b = Start(1);
        ASSERT_TRUE(WaitForHolders(1));
        const test::Running c = Start(2);
        ASSERT_TRUE(WaitForHolders(2));
        EXPECT_EQ(Power("control"), "on");
        ASSERT_EQ(kernel_->WriteText("/sys/class/drm/card0/device/power/control", "auto"), 0);
        stop(b, SIGTERM);
        stop(c, SIGTERM);
        EXPECT_EQ(Power("control"), "auto");
        EXPECT_EQ(Holders(), 0);
    }
}

}  // namespace
}  // namespace sorv
