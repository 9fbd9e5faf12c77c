#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/backend_set.h"
#include "app/dialog/dialog_colours.h"
#include "app/update_pipeline.h"
#include "gfx/tracing_gfx.h"
#include "platform/clock.h"
#include "platform/native_path.h"
#include "platform/utf8.h"
#include "simknobs/sim_options.h"
#include "tests/support/dialog_bench.h"

namespace sorv {
namespace {

using test::DialogBench;
using test::kFilePane;

// What "Start" locks, and what the end of a run gives back.
void ExpectLocked(DialogBench& b, bool locked) {
    for (const int id : {IDC_START, IDC_GET_FW_VERSION, IDC_REFRESH}) {
        EXPECT_EQ(b.Control(id).enabled, !locked) << id;
    }
    const auto& commands = b.ui.Get(b.window).systemCommandEnabled;
    EXPECT_EQ(!commands.contains(ui::kScClose) || commands.at(ui::kScClose), !locked);
    if (!b.context->settings.oneStepProgramming) {
        for (const int id : {IDC_DRIVER_BROWSE, IDC_FW_BROWSE}) {
            EXPECT_EQ(b.PaneControl(id).enabled, !locked) << id;
        }
    }
    EXPECT_EQ(b.ui.Get(b.window).timers.contains(KrelAuxISPToolDlg::RUN_TIMER_ID), locked);
}

TEST(DialogRunTest, FullRunInEachModeAndLayout) {
    const struct {
        const char* settings;
    } cases[] = {
        {"OneStepProgramming=0\r\nSimulatedChip=clock=virtual,irom\r\n"},
        {"OneStepProgramming=0\r\nSimulatedChip=clock=virtual,app\r\n"},
        {"SimulatedChip=clock=virtual,irom\r\n"},
        {"SimulatedChip=clock=virtual,app\r\n"},
        // A chip an earlier run left mid-payload is brought back by one run.
        {"SimulatedChip=clock=virtual,app,after=payload:40%\r\n"},
    };
    for (const auto& c : cases) {
        DialogBench b(c.settings);
        SCOPED_TRACE(c.settings);
        const std::string logBefore = b.Log();
        const std::wstring paneBefore = b.Control(IDC_OUTPUT).text;
        ASSERT_TRUE(b.ui.Click(b.window, IDC_START));
        EXPECT_TRUE(b.dialog->RunActive());
        ExpectLocked(b, true);
        EXPECT_EQ(b.ui.Get(b.window).timers[KrelAuxISPToolDlg::RUN_TIMER_ID], 100);
        EXPECT_EQ(b.ui.Focus(), b.dialog->outputPane.Id());
        EXPECT_EQ(b.Control(IDC_PROGRESS).rangeHigh, 4096);
        b.TickUntilEnd();
        ASSERT_FALSE(b.dialog->RunActive());
        ExpectLocked(b, false);
        const std::wstring pane = b.Control(IDC_OUTPUT).text;
        EXPECT_TRUE(
            pane.ends_with(L"Validating F/W payload... done!\r\nVerify: expected "
                           L"v2.001.007, got v2.001.007\r\nISP completed!\r\n"))
            << ToUtf8(pane);
        EXPECT_EQ(b.Colours(IDC_OUTPUT).back, kSuccessGreen);
        EXPECT_EQ(b.Control(IDC_PROGRESS).position, 4096);
        // The log holds the run header and then exactly what the pane got.
        const std::string log = b.Log();
        const std::string run = ToUtf8(pane.substr(paneBefore.size()));
        ASSERT_TRUE(log.starts_with(logBefore));
        EXPECT_TRUE(
            log.substr(logBefore.size()).starts_with("-------------------------------------\r\n"));
        EXPECT_TRUE(log.ends_with("-------------------------------------\r\n" + run)) << log;
        // The backend is the dialog's again: the chip answers the query.
        if (!b.context->settings.oneStepProgramming) {
            ASSERT_TRUE(b.ui.Click(b.window, IDC_GET_FW_VERSION));
            EXPECT_NE(b.Control(IDC_OUTPUT).text.find(L"App: v2.001.007"), std::wstring::npos);
        }
    }
}

TEST(DialogRunTest, FailedRunsEndPinkWithTheirErrorLine) {
    const struct {
        const char* settings;
        std::function<void(DialogBench&)> before;
        const wchar_t* ending;
    } cases[] = {
        {"NvidiaDeviceId=0\r\nSimulatedChip=clock=virtual,app,nv_reply=1@500*1\r\n",
         {},
         L"Gfx Error: NativeAuxWrite... failed!\r\nISP failed!\r\n"},
        // No F/W image: the run says so, and no error line follows.
        {"SimulatedChip=clock=virtual,app\r\n",
         [](DialogBench& b) { std::filesystem::remove(FsPath(b.dir.PathOf(L"SorvISP_fw.bin"))); },
         L"No available F/W binary payload!\r\nISP failed!\r\n"},
        // A chip in App mode needs no driver file.
        {"SimulatedChip=clock=virtual,app\r\n",
         [](DialogBench& b) {
             std::filesystem::remove(FsPath(b.dir.PathOf(L"SorvISP_driver.bin")));
         },
         L"ISP completed!\r\n"},
        {"SimulatedChip=clock=virtual,irom\r\n",
         [](DialogBench& b) {
             std::filesystem::remove(FsPath(b.dir.PathOf(L"SorvISP_driver.bin")));
         },
         L"No available ISP driver!\r\nISP failed!\r\n"},
        {"SimulatedChip=clock=virtual,app,stuck=0x50D:0xFC\r\n", {}, L"Error (7): "},
    };
    for (const auto& c : cases) {
        DialogBench b(std::string(kFilePane) + c.settings);
        SCOPED_TRACE(c.settings);
        if (c.before) c.before(b);
        ASSERT_TRUE(b.ui.Click(b.window, IDC_START));
        b.TickUntilEnd();
        const std::wstring pane = b.Control(IDC_OUTPUT).text;
        const bool completed = std::wstring_view(c.ending) == L"ISP completed!\r\n";
        if (std::wstring_view(c.ending).starts_with(L"Error (7)")) {
            EXPECT_NE(pane.find(c.ending), std::wstring::npos) << ToUtf8(pane);
            EXPECT_TRUE(pane.ends_with(L"\r\nISP failed!\r\n"));
        } else {
            EXPECT_TRUE(pane.ends_with(c.ending)) << ToUtf8(pane);
        }
        EXPECT_EQ(b.Colours(IDC_OUTPUT).back, completed ? kSuccessGreen : kFailurePink);
        ExpectLocked(b, false);
    }
}

// A run the chip validated is held to the image's version, as the command
// line holds it: a chip that then runs other firmware is a failed update.
TEST(DialogRunTest, AChipRunningOtherFirmwareAfterItsRunEndsPink) {
    DialogBench b(std::string(kFilePane) + "SimulatedChip=app,clock=virtual,restart_fw=9.9.9\r\n");
    ASSERT_TRUE(b.ui.Click(b.window, IDC_START));
    b.TickUntilEnd();
    ASSERT_FALSE(b.dialog->RunActive());
    const std::wstring pane = b.Control(IDC_OUTPUT).text;
    const std::wstring ending =
        L"Validating F/W payload... done!\r\n"
        L"Verify: expected v2.001.007, got v9.009.009: mismatch!\r\n"
        L"Error: the chip validated the update but now runs v9.009.009, not the image's "
        L"v2.001.007\r\n"
        L"ISP failed!\r\n";
    EXPECT_TRUE(pane.ends_with(ending)) << ToUtf8(pane);
    EXPECT_EQ(b.Colours(IDC_OUTPUT).back, kFailurePink);
    EXPECT_TRUE(b.Log().ends_with(ToUtf8(ending))) << b.Log();
    ExpectLocked(b, false);
}

// A station that takes only signed packages is not updated from loose files
// by the dialog either: nothing starts, nothing reaches the chip.
TEST(DialogRunTest, RequireSignedPackageStartsNothing) {
    DialogBench b(std::string(kFilePane) +
                  "RequireSignedPackage=1\r\nSimulatedChip=app,clock=virtual,fw=1.2.3\r\n");
    ASSERT_TRUE(b.ui.Click(b.window, IDC_START));
    EXPECT_FALSE(b.dialog->RunActive());
    const std::wstring pane = b.Control(IDC_OUTPUT).text;
    EXPECT_NE(pane.find(L"RequireSignedPackage=1"), std::wstring::npos) << ToUtf8(pane);
    EXPECT_NE(b.Log().find("sorvisp-cli.exe update --package FILE"), std::string::npos);
    ExpectLocked(b, false);
    ASSERT_TRUE(b.ui.Click(b.window, IDC_GET_FW_VERSION));
    EXPECT_NE(b.Control(IDC_OUTPUT).text.find(L"v1.002.003"), std::wstring::npos)
        << ToUtf8(b.Control(IDC_OUTPUT).text);
}

TEST(DialogRunTest, ThreadThatCannotStart) {
    DialogBench b(std::string(kFilePane) + "SimulatedChip=clock=virtual,app\r\n");
    b.context->startWorker = [](std::thread&, std::function<void()>) { return false; };
    const std::string log = b.Log();
    ASSERT_TRUE(b.ui.Click(b.window, IDC_START));
    EXPECT_FALSE(b.dialog->RunActive());
    EXPECT_EQ(b.Control(IDC_OUTPUT).text, L"Start Krel ISP work thread... failed!\r\n");
    EXPECT_EQ(b.Log().find("work thread"), std::string::npos);
    ExpectLocked(b, false);
    // The backend was taken back: the chip still answers.
    ASSERT_TRUE(b.ui.Click(b.window, IDC_GET_FW_VERSION));
    EXPECT_NE(b.Control(IDC_OUTPUT).text.find(L"Sorv_5100"), std::wstring::npos);
}

// Closing is refused while the chip is being changed, as often as asked.
TEST(DialogRunTest, ExitGuard) {
    // A long erase on the real clock keeps the run in its middle.
    DialogBench b(std::string(kFilePane) + "SimulatedChip=app,erase_ms=60000\r\n", &RealClock());
    ASSERT_TRUE(b.ui.Click(b.window, IDC_START));
    for (int i = 0; i < 5000 && b.context->engine.runState != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(b.context->engine.runState, 1u);
    // The erase wait has its messages out before the ticks read them.
    for (int i = 0; i < 5000 && b.context->engine.Messages().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(b.context->engine.Messages().size(), 2u);
    // One message per tick while the run goes on.
    for (int tick = 1; tick <= 2; ++tick) {
        b.ui.FireTimer(b.window, KrelAuxISPToolDlg::RUN_TIMER_ID);
        EXPECT_EQ(b.context->engine.MessageReadIndex(), tick);
    }
    // A path that turns up meanwhile does not enable "Start".
    b.ui.Send(b.window, WM_FW_FILE_STATUS, 1, 0);
    EXPECT_FALSE(b.Control(IDC_START).enabled);
    b.ui.SetFocus(b.ui.Item(b.window, IDC_START));
    b.ui.PressEscape(b.window);
    b.dialog->OnCancel();
    ASSERT_EQ(b.ui.messageBoxes.size(), 2u);
    EXPECT_EQ(b.ui.messageBoxes[0].text,
              L"Not allowed to exit!\r\nISP is still running!\r\nPlease wait!");
    EXPECT_EQ(b.ui.messageBoxes[0].kind, ui::kMbIconWarning);
    EXPECT_FALSE(b.ui.Get(b.window).ended);
    // The system menu's Close is greyed meanwhile.
    b.ui.SystemCommand(b.window, ui::kScClose);
    EXPECT_FALSE(b.ui.Get(b.window).ended);

    b.context->engine.stopRequested = true;  // the run ends, as a failed one
    b.TickUntilEnd();
    EXPECT_TRUE(b.Control(IDC_OUTPUT).text.ends_with(L"ISP failed!\r\n"));
    b.ui.SystemCommand(b.window, ui::kScClose);
    EXPECT_TRUE(b.ui.Get(b.window).ended);
    EXPECT_EQ(b.ui.messageBoxes.size(), 2u);
}

// Closing before the chip is touched stops the run and waits for it.
TEST(DialogRunTest, ClosingBeforeTheChipIsTouched) {
    DialogBench b(std::string(kFilePane) + "SimulatedChip=clock=virtual,app\r\n");
    std::function<void()> run;
    b.context->startWorker = [&](std::thread& worker, std::function<void()> body) {
        run = body;
        worker = std::thread([] {});
        return true;
    };
    ASSERT_TRUE(b.ui.Click(b.window, IDC_START));
    EXPECT_EQ(b.context->engine.runState, 0u);
    b.ui.SetFocus(b.ui.Item(b.window, IDC_GET_FW_VERSION));
    b.ui.PressEscape(b.window);
    EXPECT_TRUE(b.ui.Get(b.window).ended);
    EXPECT_TRUE(b.context->engine.stopRequested);
}

TEST(DialogRunTest, ProgressIsScaledTo4096) {
    DialogBench b(kFilePane);
    const struct {
        int32_t value, total, position;
    } cases[] = {{0, 100, 0}, {50, 100, 2048}, {100, 100, 4096}, {1, 3, 1365}};
    b.dialog->progressBar.SetRange(0, 4096);
    for (const auto& c : cases) {
        b.dialog->SetProgress(c.value, c.total);
        EXPECT_EQ(b.Control(IDC_PROGRESS).position, c.position) << c.value << "/" << c.total;
    }
}

}  // namespace
}  // namespace sorv

namespace sorv {
namespace {

// One transfer as the comparison sees it: what, where, how long, and what
// was written (what a read returns may differ with the chip's timing).
std::string OpText(const AuxTrace& t) {
    std::string text = fmt::format("{} 0x{:X}/{}", t.kind, t.address, t.length);
    if (std::string_view(t.kind).ends_with("write")) {
        for (const uint8_t b : t.bytes)
            text += fmt::format(" {:02X}", b);
    }
    return text;
}

// The run as the engine's sequence alone gives it, none of this tool's own
// steps taken, on a chip set up as the dialog's is.
std::vector<std::string> BareRunOps(const DialogBench& b, const std::string& knobs,
                                    GfxVendor selector) {
    simknobs::SimSetup sim;
    std::string error;
    EXPECT_TRUE(simknobs::ParseSimKnobs(knobs, sim, error)) << error;
    VirtualClock clock;
    if (selector == GFX_AUTO) selector = GFX_SIMULATOR;
    const auto backends = MakeBackendSet(clock, selector, &sim);
    uint32_t port = 0;
    std::wstring report;
    GfxLib* found = nullptr;
    EXPECT_EQ(InitGraphicsAdapter(backends->Candidates(), selector, &port, report, found),
              ADAPTER_CONNECTED)
        << ToUtf8(report);
    std::vector<std::string> ops;
    if (found == nullptr) return ops;
    TracingGfx tracer(*found, clock, "bare", [&](const AuxTrace& t) {
        if (t.event.empty()) ops.push_back(OpText(t));
    });
    IspEngine engine;
    engine.ownSteps = {false, false, false};
    engine.clock = &clock;
    engine.gfx = &tracer;
    FwImageInfo info;
    const std::string fw = b.dir.Read(L"SorvISP_fw.bin");
    const std::string driver = b.dir.Read(L"SorvISP_driver.bin");
    engine.LoadFwImage(reinterpret_cast<const uint8_t*>(fw.data()),
                       static_cast<uint32_t>(fw.size()), info);
    engine.LoadIspDriverImage(reinterpret_cast<const uint8_t*>(driver.data()),
                              static_cast<uint32_t>(driver.size()));
    EXPECT_TRUE(engine.RunIsp());
    return ops;
}

// The dialog's run differs from the engine's sequence only by the steps the
// pipeline's table gives the dialog: the look ahead's one read of the sink
// mode register after identification, and Verify's identification at the
// end (reads, and the CMDB request's writes to the sink mode register). No
// Source OUI is read back or sent twice.
TEST(DialogRunTest, TheDialogsTrafficIsTheSequenceAndItsListedStepsAlone) {
    const struct {
        const char* vendorKey;
        GfxVendor selector;
        const char* extraKnobs;
    } backends[] = {
        {"", GFX_AUTO, ""},
        {"NvidiaDeviceId=0\r\n", GFX_NVIDIA, ""},
        {"AmdDeviceId=0\r\n", GFX_AMD, ""},
        {"IntelDeviceId=0\r\n", GFX_INTEL, ""},
        {"IntelDeviceId=0\r\n", GFX_INTEL, ",intel_server=none"},  // the IGCL path
    };
    ASSERT_TRUE(Takes(FrontEnd::Dialog, PipelineStep::EndEarlierUpdate));
    ASSERT_TRUE(Takes(FrontEnd::Dialog, PipelineStep::Verify));
    ASSERT_FALSE(Takes(FrontEnd::Dialog, PipelineStep::KeepSourceOui));
    for (const auto& backend : backends) {
        for (const char* mode : {"irom", "app"}) {
            const std::string knobs = std::string(mode) + ",clock=virtual" + backend.extraKnobs;
            SCOPED_TRACE(std::string(backend.vendorKey) + knobs);
            DialogBench b(std::string(kFilePane) + backend.vendorKey + "SimulatedChip=" + knobs +
                          "\r\n");
            std::vector<std::string> ops;
            std::vector<std::unique_ptr<TracingGfx>> tracers;
            for (GfxCandidate& c : b.context->Candidates()) {
                tracers.push_back(std::make_unique<TracingGfx>(*c.backend, *b.context->engine.clock,
                                                               c.name, [&](const AuxTrace& t) {
                                                                   if (t.event.empty())
                                                                       ops.push_back(OpText(t));
                                                               }));
                c.backend = tracers.back().get();
            }
            ASSERT_TRUE(b.ui.Click(b.window, IDC_REFRESH));
            ASSERT_EQ(b.Control(IDC_STATUS).text, L"Connected");
            ops.clear();
            ASSERT_TRUE(b.ui.Click(b.window, IDC_START));
            b.TickUntilEnd();
            ASSERT_TRUE(b.Control(IDC_OUTPUT).text.ends_with(L"ISP completed!\r\n"));

            const std::vector<std::string> bare = BareRunOps(b, knobs, backend.selector);
            const auto oui = std::find_if(bare.begin(), bare.end(), [](const std::string& op) {
                return op.starts_with("native-write 0x300/");
            });
            ASSERT_NE(oui, bare.end());
            // Identification, the look ahead, then the sequence to its end.
            std::vector<std::string> expected(bare.begin(), oui);
            expected.push_back("native-read 0x50D/1");
            expected.insert(expected.end(), oui, bare.end());
            ASSERT_GT(ops.size(), expected.size());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ops.begin()));
            // Verify: reads, and the CMDB request's writes alone.
            for (auto op = ops.begin() + static_cast<long>(expected.size()); op != ops.end();
                 ++op) {
                if (op->starts_with("native-write")) {
                    EXPECT_TRUE(op->starts_with("native-write 0x50D/1")) << *op;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sorv

namespace sorv {
namespace {

// Every run of the dialog goes to the history the command line keeps,
// marked as the dialog's, with its verdict; and the two programs' logs,
// side by side in one folder, both survive a run of the other.
TEST(DialogRunTest, TheDialogsRunsAreInTheHistoryAndBothLogsSurvive) {
    {
        DialogBench good(std::string(kFilePane) + "SimulatedChip=app,clock=virtual\r\n");
        ASSERT_TRUE(good.ui.Click(good.window, IDC_START));
        good.TickUntilEnd();
        const test::ProgramResult r = test::RunSorvisp({"history", "--json"}, good.dir.Folder());
        const nlohmann::json history = nlohmann::json::parse(r.out);
        ASSERT_EQ(history["updates"].size(), 1u) << r.out;
        EXPECT_EQ(history["updates"][0]["program"], "SorvISP.exe");
        EXPECT_EQ(history["updates"][0]["result"], "completed");
        EXPECT_TRUE(history["updates"][0]["error"].is_null());
        EXPECT_EQ(history["updates"][0]["verified"]["matches"], true);
    }
    DialogBench b(std::string(kFilePane) + "SimulatedChip=app,clock=virtual,restart_fw=9.9.9\r\n");
    ASSERT_TRUE(b.ui.Click(b.window, IDC_START));
    b.TickUntilEnd();
    ASSERT_TRUE(b.Control(IDC_OUTPUT).text.ends_with(L"ISP failed!\r\n"));
    test::ProgramResult r = test::RunSorvisp({"history", "--json"}, b.dir.Folder());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json history = nlohmann::json::parse(r.out);
    ASSERT_EQ(history["updates"].size(), 1u) << r.out;
    const nlohmann::json& run = history["updates"][0];
    EXPECT_EQ(run["program"], "SorvISP.exe");
    EXPECT_EQ(run["result"], "not verified");
    EXPECT_EQ(run["fwVersion"], "2.001.007");
    EXPECT_EQ(run["verified"]["got"], "9.009.009");
    EXPECT_NE(run["error"]["text"].get<std::string>().find("now runs v9.009.009"),
              std::string::npos);

    // A command-line run beside it keeps its own log and the dialog's.
    const std::string dialogLog = b.Log();
    ASSERT_EQ(test::RunSorvisp({"sample", "--out", "s"}, b.dir.Folder()).exitCode, 0);
    r = test::RunSorvisp({"update", "--config", "s/Config.ini", "--sim", "app,clock=virtual"},
                         b.dir.Folder());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(b.Log(), dialogLog);
    EXPECT_NE(b.dir.Read(test::kDefaultLog).find("ISP completed!"), std::string::npos);
    r = test::RunSorvisp({"history", "--json"}, b.dir.Folder());
    EXPECT_EQ(nlohmann::json::parse(r.out)["updates"].size(), 2u) << r.out;
}

}  // namespace
}  // namespace sorv
