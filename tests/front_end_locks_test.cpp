// The dialog and the command line never both reach one chip: each takes
// the same locks, and a refused one says who holds the port.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app/backend_set.h"
#include "app/chip_session.h"
#include "gfx/tracing_gfx.h"
#include "platform/clock.h"
#include "platform/utf8.h"
#include "simknobs/sim_options.h"
#include "tests/support/dialog_bench.h"
#include "tests/support/run_bench.h"
#include "tests/support/run_program.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace sorv {
namespace {

using test::DialogBench;

// The dialog's commands against a chip this process holds through a session
// of its own: a writer's chip is refused before any transfer ("In use"), a
// reader's is only scanned, and a free one is served.
TEST(FrontEndLocksTest, TheDialogReachesAChipOnlyThroughItsSession) {
    for (const auto held : {std::optional<ChipAccess>(), std::optional(ChipAccess::Read),
                            std::optional(ChipAccess::Write)}) {
        DialogBench b(std::string(test::kFilePane) + "SimulatedChip=app,clock=virtual\r\n");
        ASSERT_EQ(b.Control(IDC_STATUS).text, L"Connected");
        ChipSession other;
        std::string error;
        if (held) {
            ASSERT_EQ(other.Open("sim", 1, *held, "sorvisp update, pid 4242", error),
                      PortLocks::Result::Held);
        }
        SCOPED_TRACE(held ? static_cast<int>(*held) : -1);
        const bool refused = held.has_value();
        ASSERT_TRUE(b.ui.Click(b.window, IDC_REFRESH));
        EXPECT_EQ(b.Control(IDC_STATUS).text, held == ChipAccess::Write ? L"In use" : L"Connected");
        if (held == ChipAccess::Write) {
            other.Close();
            ASSERT_TRUE(b.ui.Click(b.window, IDC_REFRESH));
            ASSERT_TRUE(other.Open("sim", 1, *held, "sorvisp update, pid 4242", error) ==
                        PortLocks::Result::Held);
        }
        ASSERT_TRUE(b.ui.Click(b.window, IDC_GET_FW_VERSION));
        EXPECT_EQ(b.Control(IDC_OUTPUT).text.find(L"App: v1.002.003") != std::wstring::npos,
                  !refused)
            << ToUtf8(b.Control(IDC_OUTPUT).text);
        ASSERT_TRUE(b.ui.Click(b.window, IDC_START));
        EXPECT_EQ(b.dialog->RunActive(), !refused);
        if (refused) {
            EXPECT_NE(b.Control(IDC_OUTPUT).text.find(L"port 1 of the sim backend is in use"),
                      std::wstring::npos);
        }
        b.TickUntilEnd();
    }
}

// Started while another run holds the chip, the one-step layout offers a
// retry; once that run has ended, the retry shows both versions, the target
// included, before "Update" is offered.
TEST(FrontEndLocksTest, TheOneStepRetryShowsTheNewVersion) {
    DialogBench b("OneStepProgramming=1\r\nSimulatedChip=app,clock=virtual\r\n");
    ChipSession other;
    std::string error;
    ASSERT_EQ(other.Open("sim", 1, ChipAccess::Write, "sorvisp update, pid 4242", error),
              PortLocks::Result::Held);
    b.dialog->RefreshPortStatus();
    ASSERT_EQ(b.Control(IDC_STATUS).text, L"In use");
    // As the start's layout shows a chip it could not reach.
    b.dialog->ShowVersionPane();
    EXPECT_FALSE(b.PaneControl(IDC_NEW_VALUE).visible);
    other.Close();
    ASSERT_TRUE(b.ui.Click(b.window, IDC_REFRESH));
    EXPECT_EQ(b.Control(IDC_STATUS).text, L"Connected");
    EXPECT_TRUE(b.Control(IDC_START).enabled);
    EXPECT_TRUE(b.PaneControl(IDC_NEW_LABEL).visible);
    EXPECT_TRUE(b.PaneControl(IDC_NEW_VALUE).visible);
    EXPECT_EQ(b.PaneControl(IDC_NEW_VALUE).text, L"New F/W Version: v2.001.007 ");
}

// Two sessions of one process on one port: readers share it, a writer has
// it alone.
TEST(FrontEndLocksTest, ASessionSharesAChipOnlyBetweenReaders) {
    test::TempDir locks;
    test::SetUserFolders(locks.Folder());
    const struct {
        ChipAccess first, second;
        PortLocks::Result result;
    } cases[] = {
        {ChipAccess::Read, ChipAccess::Read, PortLocks::Result::Held},
        {ChipAccess::Read, ChipAccess::Write, PortLocks::Result::Busy},
        {ChipAccess::Write, ChipAccess::Read, PortLocks::Result::Busy},
        {ChipAccess::Write, ChipAccess::Write, PortLocks::Result::Busy},
    };
    for (const auto& c : cases) {
        ChipSession first, second;
        std::string error;
        ASSERT_EQ(first.Open("sim", 1, c.first, "first", error), PortLocks::Result::Held);
        EXPECT_EQ(second.Open("sim", 1, c.second, "second", error), c.result);
        // Another port is another chip.
        EXPECT_EQ(second.Open("sim", 2, ChipAccess::Write, "second", error),
                  PortLocks::Result::Held);
    }
}

// Whatever ends a run in a session, even an exception on the way out, the
// chip is left with the failure signal, never in update mode.
TEST(FrontEndLocksTest, ASessionSignalsTheFailureWhateverEndsTheRun) {
    VirtualClock clock;
    simknobs::SimSetup sim;
    std::string error;
    ASSERT_TRUE(simknobs::ParseSimKnobs("app,clock=virtual", sim, error)) << error;
    const auto backends = MakeBackendSet(clock, GFX_SIMULATOR, &sim);
    uint32_t port = 0;
    std::wstring report;
    GfxLib* found = nullptr;
    ASSERT_EQ(InitGraphicsAdapter(backends->Candidates(), GFX_SIMULATOR, &port, report, found),
              ADAPTER_CONNECTED);
    int payloadWrites = 0;
    std::vector<std::string> writes;
    TracingGfx gfx(*found, clock, "sim", [&](const AuxTrace& t) {
        if (std::string_view(t.kind) != "native-write") return;
        writes.push_back(fmt::format("0x{:X}", t.address));
        // A way out the run itself never reaches its end by.
        if (t.address >= 0x80000 && ++payloadWrites == 10) throw std::runtime_error("gone");
    });
    IspEngine engine;
    engine.clock = &clock;
    engine.gfx = &gfx;
    test::LoadSampleImages(engine);
    ChipSession session;
    EXPECT_THROW(session.RunIsp(engine), std::runtime_error);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), "0x50E");
}

#ifndef _WIN32
// A sorvisp run on real time, held in its erase until the test ends it.
struct SlowSorvisp {
    explicit SlowSorvisp(const test::TempDir& dir)
        : run(test::StartSorvisp({"update", "--config", "s/Config.ini", "--log", "cli.log", "--sim",
                                  "irom,link=off,erase_ms=30000"},
                                 dir.Folder())) {
        started = test::WaitForText(dir.PathOf(L"cli.log"), "Erasing flash... started");
    }
    int Stop() {
        kill(run.pid, SIGTERM);
        return test::WaitFor(run).exitCode;
    }
    test::Running run;
    bool started = false;
};

TEST(FrontEndLocksTest, TheDialogWaitsForARunningSorvisp) {
    DialogBench b(std::string(test::kFilePane) + "SimulatedChip=irom\r\n");
    ASSERT_EQ(b.Control(IDC_STATUS).text, L"Connected");
    ASSERT_EQ(test::RunSorvisp({"sample", "--out", "s"}, b.dir.Folder()).exitCode, 0);
    SlowSorvisp cli(b.dir);
    ASSERT_TRUE(cli.started);

    // Start: refused before any image is read or any transfer made.
    ASSERT_TRUE(b.ui.Click(b.window, IDC_START));
    EXPECT_FALSE(b.dialog->RunActive());
    const std::wstring pane = b.Control(IDC_OUTPUT).text;
    EXPECT_NE(pane.find(L"port 1 of the sim backend is in use by another run (sorvisp update, pid"),
              std::wstring::npos)
        << ToUtf8(pane);
    EXPECT_NE(b.Log().find("is in use by another run (sorvisp update, pid"), std::string::npos);

    ASSERT_TRUE(b.ui.Click(b.window, IDC_GET_FW_VERSION));
    EXPECT_NE(b.Control(IDC_OUTPUT)
                  .text.find(L"Connection failed! (port 1 of the sim backend is in "
                             L"use by another run (sorvisp update, pid"),
              std::wstring::npos)
        << ToUtf8(b.Control(IDC_OUTPUT).text);

    ASSERT_TRUE(b.ui.Click(b.window, IDC_REFRESH));
    EXPECT_EQ(b.Control(IDC_STATUS).text, L"In use");
    EXPECT_FALSE(b.Control(IDC_START).enabled);

    EXPECT_EQ(cli.Stop(), 143);
    ASSERT_TRUE(b.ui.Click(b.window, IDC_REFRESH));
    EXPECT_EQ(b.Control(IDC_STATUS).text, L"Connected");
}

// The one-step layout has no "Refresh" of its own: while another run holds
// the chip it offers one, and a retry after that run ends connects and
// reads the versions.
TEST(FrontEndLocksTest, TheOneStepLayoutOffersARetryWhileInUse) {
    DialogBench b("OneStepProgramming=1\r\nSimulatedChip=irom\r\n");
    ASSERT_EQ(b.Control(IDC_STATUS).text, L"Connected");
    EXPECT_FALSE(b.Control(IDC_REFRESH).visible);
    ASSERT_EQ(test::RunSorvisp({"sample", "--out", "s"}, b.dir.Folder()).exitCode, 0);
    SlowSorvisp cli(b.dir);
    ASSERT_TRUE(cli.started);
    b.dialog->RefreshPortStatus();
    EXPECT_EQ(b.Control(IDC_STATUS).text, L"In use");
    EXPECT_TRUE(b.Control(IDC_REFRESH).visible);
    EXPECT_FALSE(b.Control(IDC_START).enabled);

    EXPECT_EQ(cli.Stop(), 143);
    ASSERT_TRUE(b.ui.Click(b.window, IDC_REFRESH));
    EXPECT_EQ(b.Control(IDC_STATUS).text, L"Connected");
    EXPECT_FALSE(b.Control(IDC_REFRESH).visible);
}

TEST(FrontEndLocksTest, SorvispWaitsForTheDialogsRun) {
    DialogBench b(
        std::string(test::kFilePane) +
            "SimulatedChip=irom,link=off,erase_hint_ms=0,erase_ms=500\r\nFlashEraseTime=1000\r\n",
        &RealClock());
    ASSERT_EQ(b.Control(IDC_STATUS).text, L"Connected");
    ASSERT_EQ(test::RunSorvisp({"sample", "--out", "s"}, b.dir.Folder()).exitCode, 0);
    ASSERT_TRUE(b.ui.Click(b.window, IDC_START));
    ASSERT_TRUE(b.dialog->RunActive());

    for (const char* verb : {"scan", "update"}) {
        const test::ProgramResult r = test::RunSorvisp(
            {verb, "--config", "s/Config.ini", "--log", "cli.log", "--sim", "irom"},
            b.dir.Folder());
        EXPECT_EQ(r.exitCode, 6) << verb << r.err;
        EXPECT_NE(r.err.find("port 1 of the sim backend is in use by another run (SorvISP.exe run, "
                             "pid"),
                  std::string::npos)
            << r.err;
    }
    for (int i = 0; i < 3000 && b.dialog->RunActive(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        b.ui.FireTimer(b.window, KrelAuxISPToolDlg::RUN_TIMER_ID);
    }
    ASSERT_FALSE(b.dialog->RunActive());
    EXPECT_TRUE(b.Control(IDC_OUTPUT).text.ends_with(L"ISP completed!\r\n"));
    // The run's end gave the port back.
    EXPECT_EQ(test::RunSorvisp({"scan", "--config", "s/Config.ini", "--log", "cli.log", "--sim",
                                "irom,clock=virtual"},
                               b.dir.Folder())
                  .exitCode,
              0);
}
#endif

}  // namespace
}  // namespace sorv
