// The Linux backend against Debian's own kernel: run inside the QEMU guest
// that scripts/kernel-test.sh boots, where the test DRM driver's connectors
// lead to the chip server. Every row of the kernel-behaviour table runs here
// through the real /dev/drm_dp_aux*, /dev/i2c-* and sysfs, and again over
// the emulated kernel: both must end alike, and where the traffic is fixed
// (scans and DDC probes) the emulated kernel must have called the driver as
// often as the real one did. Outside the guest every test is skipped.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "engine/dpcd.h"
#include "gfx/linux/emulated/kernel_model.h"
#include "gfx/linux/gfx_lib_linux.h"
#include "platform/clock.h"
#include "platform/native_path.h"
#include "platform/utf8.h"
#include "platform/virtual_clock.h"
#include "tests/kernel/guest_kernel.h"
#include "tests/support/gpu_holders.h"
#include "tests/support/kernel_cases.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_records.h"

namespace sorv {
namespace {

using test::GuestKernel;

class KernelGuestTest : public testing::Test {
  protected:
    void SetUp() override {
        if (test::GuestModule().empty())
            GTEST_SKIP() << "runs inside the guest that scripts/kernel-test.sh boots";
        test::SetUserFolders(dir_.Folder());
    }
    void Bring(const std::string& knobs) {
        std::string error;
        ASSERT_TRUE(guest_.Bring(knobs, error)) << error;
    }
    test::ProgramResult Sorvisp(const std::vector<std::string>& args) {
        test::ProgramResult r = test::RunSorvisp(args, dir_.Folder());
        std::erase(r.out, '\r');
        return r;
    }
    void Sample() { ASSERT_EQ(Sorvisp({"sample", "--out", "s"}).exitCode, 0); }

    test::TempDir dir_;
    GuestKernel guest_;
};

// The guest numbers I2C adapters from 0; the emulated kernel's defaults
// (3 and on) stand for a machine's other buses.
std::string WithGuestAdapters(std::string text, const GuestKernel& guest) {
    const auto& connectors = guest.Setup().linuxConnectors;
    for (size_t k = 0; k < std::max<size_t>(connectors.size(), 1); ++k) {
        const int emulated = connectors.empty() ? 3 : connectors[k].i2c;
        const int real = guest.I2cAdapterOf(k);
        if (real < 0) continue;
        text = std::regex_replace(text, std::regex("i2c-" + std::to_string(emulated) + "\\b"),
                                  "i2c-" + std::to_string(real));
    }
    return text;
}

struct Traffic {
    uint32_t reads, writes, i2c, byDriver;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> readsAt;
};

Traffic TrafficOf(const linuxdrm::ChipWire& wire) {
    return {wire.TransferCalls('r'), wire.TransferCalls('w'), wire.TransferCalls('i'),
            wire.TransferCalls('d'), wire.ReadsByAddress()};
}

// An update's reads, but for those that follow the clock: the registers the
// run polls, and the 1-byte DPCD_REV probe before each read.
std::map<std::pair<uint32_t, uint32_t>, uint32_t> UnpolledReads(
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> reads) {
    std::erase_if(reads, [](const auto& r) {
        const auto [address, size] = r.first;
        return address == dpcd::kSinkMode || address == dpcd::kCmdStatus ||
               (address == 0 && size == 1);
    });
    return reads;
}

// SORV_GUEST_ROWS, a regular expression over a row's knobs, runs only the
// rows it matches (scripts/test.sh: the driver rows on 6.12, whose helpers
// are 6.1's).
bool RowWanted(const char* knobs) {
    const char* wanted = std::getenv("SORV_GUEST_ROWS");
    return wanted == nullptr || *wanted == '\0' ||
           std::regex_search(knobs, std::regex(wanted, std::regex::extended));
}

TEST_F(KernelGuestTest, KernelBehavioursAsDebiansKernelHasThem) {
    for (const test::KernelCase& row : test::kKernelCases) {
        if (!RowWanted(row.knobs)) continue;
        SCOPED_TRACE(row.behaviour);
        if (const test::GuestLeftOut* left = test::LeftOutOfTheGuest(row)) {
            // The row that takes its kernel path runs here instead.
            EXPECT_TRUE(RowWanted(left->sameKernelPathAs)) << left->sameKernelPathAs;
            std::printf("  left out, the kernel's path of %s: %s\n", left->sameKernelPathAs,
                        row.behaviour);
            continue;
        }
        const auto rowStart = std::chrono::steady_clock::now();
        std::string why;
        if (!guest_.Bring(row.knobs, why)) {
            // What only the emulation can be (a write to sysfs refused), or
            // the other kernel's driver.
            ASSERT_TRUE(why.starts_with("the test driver has no such kernel")) << why;
            std::printf("  the guest cannot be: %s\n", row.behaviour);
            continue;
        }
        const std::string text = WithGuestAdapters(row.text, guest_);
        test::KernelCase real = row;
        real.text = text.c_str();
        Traffic onReal{};
        {
            GfxLibLinux gfx(RealClock(), linuxdrm::SystemKernel());
            test::RunKernelCase(real, gfx, RealClock());
            gfx.Uninit();
        }
        guest_.Settle();
        onReal = TrafficOf(guest_.Wire());
        guest_.Leave();

        VirtualClock clock;
        const simknobs::SimSetup& setup = guest_.Setup();
        linuxdrm::EmulatedKernel kernel(clock,
                                        setup.linuxConnectors.empty()
                                            ? linuxdrm::EmulatedKernel::OneChip()
                                            : setup.linuxConnectors,
                                        setup.linuxFaults, setup.config, setup.faults);
        {
            GfxLibLinux gfx(clock, kernel);
            test::RunKernelCase(row, gfx, clock);
        }
        const Traffic onEmulated = TrafficOf(kernel.Wire());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - rowStart;
        std::printf("  %5.1f s  %s\n", took.count(), row.behaviour);
        EXPECT_EQ(onEmulated.writes, onReal.writes) << "native writes";
        EXPECT_EQ(onEmulated.i2c, onReal.i2c) << "I2C-over-AUX messages";
        // The driver's own detect: how often follows the clock (restarts
        // close together make one detect of a real driver's work).
        EXPECT_EQ(onEmulated.byDriver > 0, onReal.byDriver > 0) << "the driver's own traffic";
        if (row.step == test::KernelStep::Update) {
            // The polls follow the clock; every other read is fixed, but for
            // those a channel that the driver's work closes lets through.
            if (!row.closedByTheDriversWork) {
                EXPECT_EQ(UnpolledReads(onEmulated.readsAt), UnpolledReads(onReal.readsAt))
                    << "native reads but the polls";
            }
            continue;
        }
        if (row.ok) {
            EXPECT_GT(onReal.reads + onReal.i2c, 0u) << "no traffic reached the chip";
        }
        EXPECT_EQ(kernel.TransferCalls('r'), onReal.reads) << "native reads";
    }
}

// What a user runs, end to end: the build's own sorvisp on the guest's nodes.
TEST_F(KernelGuestTest, SorvispScansProbesAndUpdates) {
    const struct {
        const char* knobs;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"", {"scan", "--vendor", "linux"}, "card0-DP-1 [DP] connected, port 1 (aux 0), i2c-"},
        {"", {"scan", "--vendor", "linux", "--probe", "ddc"}, " ... OK"},
        {"mode=app", {"info", "--vendor", "linux"}, "App: v1.002.003"},
        {"mode=irom",
         {"update", "--vendor", "linux", "--config", "s/Config.ini", "--no-history"},
         test::kVerifiedEnd},
        {"mode=app",
         {"update", "--vendor", "linux", "--config", "s/Config.ini", "--no-history"},
         test::kVerifiedEnd},
        {"linux_connector=card0-DP-1:chip,linux_connector=card0-DP-2:chip,mode=irom",
         {"update", "--all", "--vendor", "linux", "--config", "s/Config.ini", "--no-history"},
         "linux port 2"},
    };
    Sample();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.knobs);
        Bring(c.knobs);
        const test::ProgramResult r = Sorvisp(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        if (c.args.size() > 1 && c.args[1] == "--all") {
            EXPECT_EQ(guest_.Wire().ChipOn(0)->RunningFwVersion(),
                      guest_.Wire().ChipOn(1)->RunningFwVersion());
            EXPECT_TRUE(guest_.Wire().ChipOn(1)->UpdateEnded());
        }
    }
}

// Nodes as devtmpfs makes them, no udev rule: a user other than root is
// refused with the fix named; the package's rule, applied by hand, lets a
// member of its group in.
TEST_F(KernelGuestTest, ANonRootUserNeedsTheUdevRule) {
    Bring("");
    struct stat st {};
    ASSERT_EQ(stat("/dev/drm_dp_aux0", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the emulated kernel's default owner is wrong";
    chmod(NativePathBytes(dir_.Folder()).c_str(), 0777);
    constexpr gid_t kGroup = 4242;  // stands for the rule's group "sorvisp"
    const auto asNobody = [&](const std::vector<std::string>& args, bool inGroup) {
        std::vector<std::string> all = {"--reuid=65534", "--regid=65534"};
        all.push_back(inGroup ? "--groups=" + std::to_string(kGroup) : "--clear-groups");
        all.push_back(ToUtf8(test::SorvispPath()));
        all.insert(all.end(), args.begin(), args.end());
        return test::RunProgram(L"/usr/bin/setpriv", all, dir_.Folder());
    };
    test::ProgramResult r = asNobody({"scan", "--vendor", "linux"}, false);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("(EACCES: Permission denied): give your user the DP AUX and I2C devices "
                         "with the udev rule"),
              std::string::npos)
        << r.out;
    r = asNobody({"diagnose", "--vendor", "linux"}, false);
    EXPECT_NE(r.out.find("70-sorvisp.rules"), std::string::npos) << r.out;

    // SUBSYSTEM=="drm_dp_aux_dev", GROUP="sorvisp", MODE="0660", and the
    // group's ACL entry on the connector's I2C adapter.
    const std::string i2c = "/dev/i2c-" + std::to_string(guest_.I2cAdapterOf(0));
    ASSERT_EQ(chown("/dev/drm_dp_aux0", 0, kGroup), 0);
    ASSERT_EQ(chmod("/dev/drm_dp_aux0", 0660), 0);
    const std::string acl = "setfacl -m g:" + std::to_string(kGroup) + ":rw " + i2c;
    ASSERT_EQ(std::system(acl.c_str()), 0) << acl;
    r = asNobody({"scan", "--vendor", "linux", "--probe", "ddc"}, true);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = asNobody({"scan", "--vendor", "linux"}, true);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// Ctrl-C while the payload is written: the first only warns (stopping now
// leaves no firmware), and the pwrite it interrupts must not fail the run;
// the second stops it, and the chip still hears the failure signal.
TEST_F(KernelGuestTest, SignalsDuringWritesEndWithTheChipSignalled) {
    Bring("mode=app");
    Sample();
    const test::Running run = test::StartSorvisp(
        {"update", "--vendor", "linux", "--config", "s/Config.ini", "--no-history"}, dir_.Folder());
    const auto waitForWrites = [&](uint32_t writes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (guest_.Wire().TransferCalls('w') < writes &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    waitForWrites(3000);
    ASSERT_EQ(kill(run.pid, SIGINT), 0);
    waitForWrites(6000);
    ASSERT_EQ(kill(run.pid, SIGINT), 0);
    const test::ProgramResult r = test::WaitFor(run);
    EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
    EXPECT_NE(r.err.find("press Ctrl-C again"), std::string::npos) << r.err;
    EXPECT_TRUE(guest_.Wire().ChipOn(0)->FailureMarked()) << r.out << r.err;
}

// A GPU that suspends itself (nouveau on a hybrid laptop): the run keeps it
// awake through power/control, and gives back what was there when a
// signal stops it.
TEST_F(KernelGuestTest, TheGpuStaysAwakeForTheRunAndIsGivenBackOnASignal) {
    Bring("mode=app,linux_driver=nouveau,linux_runpm=auto:1000");
    Sample();
    const auto control = [] {
        std::ifstream in("/sys/class/drm/card0/device/power/control");
        std::string text;
        std::getline(in, text);
        return text;
    };
    ASSERT_EQ(control(), "auto");
    const test::Running run = test::StartSorvisp(
        {"update", "--vendor", "linux", "--config", "s/Config.ini", "--no-history"}, dir_.Folder());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (guest_.Wire().TransferCalls('w') < 3000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(control(), "on");
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    const test::ProgramResult r = test::WaitFor(run);
    EXPECT_EQ(r.exitCode, 143) << r.out << r.err;
    EXPECT_EQ(control(), "auto") << r.out << r.err;
    EXPECT_TRUE(guest_.Wire().ChipOn(0)->FailureMarked()) << r.out << r.err;
}

// nouveau 6.12 on Debian's own helpers: the channel its detect at boot
// closed refuses the scan with EBUSY, and a probe of the connector through
// sysfs, once the converter reports a sink, opens it (only there: the row
// names 6.12's driver).
TEST_F(KernelGuestTest, AConnectorProbeOpensNouveausChannel) {
    std::string why;
    if (!guest_.Bring("linux_driver=nouveau-6.12,linux_connector=card0-DP-1:disconnected+chip",
                      why))
        GTEST_SKIP() << why;
    const std::string status = "/sys/class/drm/card0-DP-1/status";
    test::ProgramResult r = Sorvisp({"scan", "--vendor", "linux"});
    EXPECT_NE(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("(EBUSY: Device or resource busy): nouveau on this kernel"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("echo detect | sudo tee " + status), std::string::npos) << r.out;
    {
        std::ofstream probe(status);
        probe << "detect\n";
    }
    std::ifstream in(status);
    std::string now;
    std::getline(in, now);
    EXPECT_EQ(now, "connected");
    r = Sorvisp({"scan", "--vendor", "linux"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("card0-DP-1 [DP] connected"), std::string::npos) << r.out;
}

// The real PM core under runs in processes of their own on one GPU: while
// any run holds it, it stays awake, a run killed outright included; the
// next run says so, and the last gives "auto" back.
TEST_F(KernelGuestTest, NoRunLetsTheGpuSuspendUnderAnother) {
    Bring(
        "linux_driver=nouveau,linux_runpm=auto:300,linux_connector=card0-DP-1:chip,"
        "linux_connector=card0-DP-2:chip,linux_connector=card0-DP-3:chip");
    const auto power = [](const char* leaf) {
        std::ifstream in(std::string("/sys/class/drm/card0/device/power/") + leaf);
        std::string text;
        std::getline(in, text);
        return text;
    };
    const auto holders = [&] { return test::GpuHolders(dir_.Folder()); };
    const auto waitFor = [&](int n) {
        for (int i = 0; i < 3000 && holders() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return holders() == n;
    };
    int runs = 0;
    const auto start = [&](int port) {
        const std::wstring folder = dir_.PathOf(L"run" + std::to_wstring(++runs));
        std::filesystem::create_directories(ToUtf8(folder));
        return test::StartSorvisp(
            // By number: nouveau 6.1's AUX devices are ports of their own.
            {"linkcheck", "--vendor", "linux", "--port", std::to_string(port), "--reads", "100000",
             "--log", "run.log"},
            folder);
    };
    // A run that never showed up as a holder says why.
    const auto held = [&](const test::Running& run, int n) {
        if (waitFor(n)) return true;
        kill(run.pid, SIGTERM);
        const test::ProgramResult r = test::WaitFor(run);
        ADD_FAILURE() << "not a holder: " << r.out << r.err;
        return false;
    };
    ASSERT_EQ(power("control"), "auto");
    const test::Running a = start(1);
    ASSERT_TRUE(held(a, 1));
    const test::Running b = start(2);
    ASSERT_TRUE(held(b, 2));
    const test::Running c = start(3);
    ASSERT_TRUE(held(c, 3));
    ASSERT_EQ(kill(b.pid, SIGKILL), 0);
    (void)test::WaitFor(b);
    ASSERT_EQ(kill(a.pid, SIGTERM), 0);
    EXPECT_EQ(test::WaitFor(a).exitCode, 143);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(power("control"), "on");
    EXPECT_EQ(power("runtime_status"), "active");
    ASSERT_EQ(kill(c.pid, SIGKILL), 0);
    (void)test::WaitFor(c);
    EXPECT_EQ(power("control"), "on");
    const test::ProgramResult next = Sorvisp({"scan", "--vendor", "linux"});
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_NE(next.out.find(fmt::format("a run of sorvisp (process {}) kept it awake", c.pid)),
              std::string::npos)
        << next.out;
    EXPECT_EQ(power("control"), "auto");
    EXPECT_EQ(holders(), 0);
}

// i915 on 6.1 takes 0.64 s for each access to a port whose hot-plug line is
// down: a scan over three such ports costs about what one does.
TEST_F(KernelGuestTest, AScanOverDeadPortsCostsAboutOneAccess) {
    const auto scanSeconds = [&](int dead) {
        std::string knobs = "linux_driver=i915-6.1";
        for (int k = 1; k <= dead; ++k)
            knobs += ",linux_connector=card0-DP-" + std::to_string(k) + ":disconnected+nohpd";
        knobs += ",linux_connector=card0-DP-" + std::to_string(dead + 1) + ":chip";
        Bring(knobs);
        const auto start = std::chrono::steady_clock::now();
        const test::ProgramResult r = Sorvisp({"scan", "--vendor", "linux"});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("on a port whose hot-plug line is down"), std::string::npos) << r.out;
        return took.count();
    };
    const double one = scanSeconds(1);
    const double three = scanSeconds(3);
    std::printf("  scan: one dead port %.2f s, three %.2f s\n", one, three);
    EXPECT_GE(one, 0.64);
    EXPECT_LT(three, 2 * one);
}

// The port unplugged mid-payload, by the sorvisp a user runs: the error
// names the device going away, and the run is a failure.
TEST_F(KernelGuestTest, AnUnplugMidPayloadFailsTheRun) {
    Bring("linux_remove=20000");
    Sample();
    const test::ProgramResult r =
        Sorvisp({"update", "--vendor", "linux", "--config", "s/Config.ini", "--no-history"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("ENODEV"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("ISP failed!"), std::string::npos) << r.out;
}

// The link check over Debian's kernel, and over its emulation: the driver's
// and the kernel's retries show only as time, a wire silent past all of them
// as the errno, a slow wire as latency; alike both ways, and reads only. A
// guest's own pauses can reach the 99th percentile, so a clean link is held
// only to "not poor".
TEST_F(KernelGuestTest, TheLinkCheckJudgesTheKernelsLinkAsItsEmulationDoes) {
    const struct {
        const char* knobs;
        const char* verdict;  // null: anything but poor
        const char* reason;   // a regular expression
        double slowestAtLeastUs;
    } rows[] = {
        {"", nullptr, "", 0},
        {"latency=3000", "marginal", "× a good link's time$", 3000},
        // i915 6.1 tries a silent transfer 5 times, the kernel 32 times.
        {"linux_driver=i915-6.1,linux_aux=read:timeout@41*40", nullptr, "", 500000},
        {"linux_driver=i915-6.1,linux_aux=read:timeout@41*168", "poor",
         "^1 of 200 reads failed with ETIMEDOUT$", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.knobs);
        Bring(row.knobs);
        const std::string trace = "t-" + std::to_string(&row - rows) + ".jsonl";
        const test::ProgramResult r =
            Sorvisp({"linkcheck", "--vendor", "linux", "--json", "--trace", trace});
        const std::string emulatedKnobs =
            std::string(row.knobs) + (*row.knobs ? "," : "") + "clock=virtual";
        const test::ProgramResult e =
            Sorvisp({"linkcheck", "--vendor", "linux", "--json", "--sim", emulatedKnobs});
        for (const test::ProgramResult* run : {&r, &e}) {
            const auto doc = nlohmann::json::parse(run->out);
            ASSERT_EQ(doc["chips"].size(), 1u) << run->out << run->err;
            const auto& link = doc["chips"][0]["link"];
            const bool poor = row.verdict != nullptr && std::string(row.verdict) == "poor";
            if (row.verdict != nullptr) {
                EXPECT_EQ(link["verdict"], row.verdict) << link;
                EXPECT_TRUE(
                    std::regex_search(link["reason"].get<std::string>(), std::regex(row.reason)))
                    << link["reason"];
            } else {
                EXPECT_NE(link["verdict"], "poor") << link;
            }
            EXPECT_GE(link["latencyUs"]["max"].get<double>(), row.slowestAtLeastUs) << link;
            EXPECT_EQ(run->exitCode, poor ? 3 : 0) << run->err;
        }
        for (const auto& record : test::AuxRecords(dir_.Read(FromUtf8(trace))))
            EXPECT_EQ(record["kind"], "native-read");
    }
}

}  // namespace
}  // namespace sorv
