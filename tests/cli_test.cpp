/*
 * Runs the command-line program against a simulated chip and judges it from outside: by exit code,
 * the text on both output streams, and the files it leaves behind. The fixture gives a test its
 * own temporary folder and has the program write sample images into it, so later calls can name
 * them by relative path. From there a test runs a verb, usually an update, and then reads back the
 * log, history or trace, or parses the JSON form of the same answer. Expected texts are exact, so
 * a reworded message in the program needs the matching change here. Some cases exist on one
 * platform only.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/program_name.h"
#include "platform/utf8.h"
#include "sorv_release_settings.h"
#include "sorv_version.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace sorv {
namespace {

using test::ProgramResult;
using test::RunSorvisp;

using test::kFast;

// A folder with sample images and their Config.ini, as the README shows.
class CliTest : public testing::Test {
  protected:
    // The user folders are set before the first run, so the default history file lands in the
    // test's folder and not in the developer's own. The assertion is fatal, and GoogleTest skips
    // the test body after a fatal failure here, so no test runs without its samples.
    void SetUp() override {
        test::SetUserFolders(dir_.Folder());
        const ProgramResult r = Run({"sample", "--out", "s"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The folder passed here is the one dir_ reads and writes, which is why a test can name
    // s/Config.ini in the arguments and then open what the run left through dir_.
    ProgramResult Run(std::vector<std::string> args) { return RunSorvisp(args, dir_.Folder()); }
    // The extra arguments go after the config and simulator options. Tests use this to add a --fw
    // or --driver that takes the place of the file Config.ini names.
    ProgramResult Update(const std::string& sim, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"update", "--config", "s/Config.ini", "--sim", sim};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }
    // Drops one carriage return from the end of a line, so the same expected text serves on
    // Windows and elsewhere. A final newline adds no empty entry: "a\r\nb\r\n" gives two lines.
    // Blank lines in between are kept and counted. Empty text gives an empty vector, so a caller
    // should check the size before it takes front() or back().
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    // GoogleTest builds a new fixture object for each test, so tests share no files and may
    // overwrite the samples freely.
    test::TempDir dir_;
};

TEST_F(CliTest, SampleFilesPassTheCheck) {
    // The driver file is given by position and the firmware by option; both must be reported, one
    // line each.
    const ProgramResult r = Run({"check", "s/SorvISP_driver.bin", "--fw", "s/SorvISP_fw.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 2u);
    EXPECT_NE(r.out.find("SorvISP_driver.bin: ISP driver file, 6008 bytes, payload 6008 bytes: OK"),
              std::string::npos);
    EXPECT_NE(r.out.find("SorvISP_fw.bin: F/W BIN file, 600008 bytes, payload 600008 bytes, "
                         "version 2.001.007: OK"),
              std::string::npos);
    // SetUp has already filled s, so this second call meets existing files and must be refused.
    EXPECT_EQ(Run({"sample", "--out", "s"}).exitCode, 5);  // never overwrites unasked
}

// Every help and usage text names the program as its user types it: on
// Windows, "sorvisp" would start the dialog that sits beside it.
TEST_F(CliTest, EveryHelpNamesTheProgramAsTyped) {
    const std::string name = kCliName;
    // A call without a verb fails with a message that lists the verbs. The list is taken from that
    // message, so the help of a newly added verb is tested with no edit here.
    const ProgramResult none = Run({"-q"});
    // The match holds iterators into none.err and not copies, so that string has to stay alive and
    // unchanged while m is in use.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(none.err, m,
                                  std::regex("a verb is needed: ([a-z, ]+) \\((\\S+) help\\)")))
        << none.err;
    EXPECT_EQ(m[2], name);
    std::vector<std::vector<std::string>> asks = {
        {"--help"},   {"help", "sim"}, {"bogus"}, {"scan", "--bogus"}, {"scan", "--sim", "bogus=1"},
        {"--version"}};
    const std::string verbs = m[1];
    // Splits the list at each ", ". For "check, scan" the first pass finds the comma at 5, takes
    // "check" and moves to 7; the second finds none, so min() turns npos into the size, 11, takes
    // "scan" and moves to 13, which ends the loop.
    for (size_t at = 0; at < verbs.size();) {
        const size_t end = std::min(verbs.find(", ", at), verbs.size());
        asks.push_back({"help", verbs.substr(at, end - at)});
        at = end + 2;
    }
    // Any "sorvisp" that is not the name, nor a file or format of ours.
    const std::regex wrong = name == "sorvisp" ? std::regex("sorvisp-cli")
                                               : std::regex("sorvisp(?!-cli|-events|-trace)");
    // Exit codes are left out of this loop because some of the calls are meant to fail. When the
    // program's name is plain "sorvisp", the pattern catches "sorvisp-cli"; otherwise its
    // lookahead lets the -cli, -events and -trace forms through and catches the bare name.
    for (const auto& args : asks) {
        SCOPED_TRACE(args.back());
        const ProgramResult r = Run(args);
        // Help and error messages may come on different streams, so both are searched as one text.
        const std::string text = r.out + r.err;
        // The knobs' text names no program.
        if (args[0] != "help" || args.back() != "sim") {
            EXPECT_NE(text.find(name), std::string::npos) << text;
        }
        EXPECT_FALSE(std::regex_search(text, wrong)) << text;
    }
}

// One version everywhere: --version, the help's first line, and on Windows
// the version information Explorer shows for both programs.
TEST_F(CliTest, ProgramsNameThemselvesAndTheirVersion) {
    ProgramResult r = Run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    // A search by rfind from position 0 can match only at the very start, so a result of 0 means
    // the output begins with this text.
    EXPECT_EQ(r.out.rfind(std::string(kCliName) + " " + SORV_VERSION, 0), 0u) << r.out;
    // The OUI a run writes to the chip; a placeholder is said as one.
    std::erase(r.out, '\r');
    // The newlines on both sides make this match a whole line, which is why the carriage returns
    // were removed first. With a real OUI the line must end right after it, so a leftover
    // placeholder note would fail the test.
    const std::string oui = SORV_MAKER_OUI_TEXT;
    EXPECT_NE(r.out.find("\nmaker OUI " + oui +
                         (oui == "00:00:00" ? " (placeholder: not a release build)" : "") + "\n"),
              std::string::npos)
        << r.out;
    r = Run({"--help"});
    EXPECT_NE(r.out.find(std::string("Usage: ") + kCliName + " [OPTIONS] [VERB]"),
              std::string::npos)
        << r.out;
#ifdef _WIN32
    // The dialog is found relative to the command-line program, by the layout of the build tree.
    // It has to be built before this test can pass, and moving either output folder means changing
    // this path.
    const auto dialog = FsPath(FolderOf(test::SorvispPath())) / ".." / "app" / "dialog";
    for (const std::wstring& exe : {test::SorvispPath(), (dialog / "SorvISP.exe").wstring()}) {
        DWORD ignored = 0;
        // The size is 0 when a program carries no version information. The vector is then empty,
        // and the assertion below stops the test before its data is used.
        std::vector<char> info(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
        ASSERT_FALSE(info.empty()) << ToUtf8(exe);
        ASSERT_TRUE(
            GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
        for (const auto& [key, want] :
             {std::pair<const wchar_t*, std::wstring>{L"ProductVersion", SORV_VERSION_WIDE},
              {L"ProductName", L"Sorv AUX-ISP Tool"},
              {L"CompanyName", FromUtf8(SORV_COMPANY)}}) {
            // VerQueryValueW sets this to point into the info buffer. Nothing is freed here, and
            // the pointer is good only as long as that vector lives.
            wchar_t* value = nullptr;
            UINT length = 0;
            // The strings are looked up under one fixed language and code page block. A resource
            // script that files them under another block fails here even if the texts are right.
            const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
            ASSERT_TRUE(VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value),
                                       &length))
                << ToUtf8(key);
            EXPECT_EQ(std::wstring(value), want);
        }
    }
#endif
}

TEST_F(CliTest, CheckRefusesBadAndMissingFiles) {
    // 131071 bytes is one less than 128 KiB, so the file exists and can be read but is refused for
    // its size alone.
    dir_.Write(L"small.bin", std::string(131071, '\0'));
    // One call gets two different faults, and both must be reported: a missing driver may not hide
    // the firmware's bad size, nor the other way round.
    const ProgramResult r = Run({"check", "--fw", "small.bin", "--driver", "missing.bin"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.out.find("missing.bin: Open driver file failed!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error (3): F/W BIN file size (131071) not reasonable!"),
              std::string::npos);
    // The code in the JSON is the number the text form shows in "Error (3)", so scripts and people
    // see the same error.
    const auto j = nlohmann::json::parse(Run({"check", "--json", "small.bin"}).out);
    EXPECT_FALSE(j["ok"]);
    EXPECT_EQ(j["files"][0]["code"], 3);
}

TEST_F(CliTest, ScanFindsTheSimulatedChipOrSaysWhyNot) {
    ProgramResult r = Run({"scan", "--sim", kFast});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        Lines(r.out),
        (std::vector<std::string>{
            "Graphics adapter initialization:", "  Simulator [Sorv chip simulator]: Init done",
            "  Port 1 (DP): Sorv chip found", "Connected: Simulator port 1 (DP)"}));
    EXPECT_EQ(Run({"scan", "--sim", "app", "--quiet"}).exitCode, 0);
    // Exit code 3 covers both a chip that does not match and an adapter that cannot be started;
    // the message or the JSON result tells them apart.
    r = Run({"scan", "--sim", "branch_id=HUB"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("DPCD branch ID string \"HUB\" not matched!"), std::string::npos);
    // This scan and the next one pass no --sim, so they ask for the vendor's backend itself and
    // not its emulation.
    r = Run({"scan", "--vendor", "nvidia", "--json"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(nlohmann::json::parse(r.out)["result"], "ADAPTER_INIT_FAILED");
    r = Run({"scan", "--vendor", "linux", "--json"});
    EXPECT_EQ(r.exitCode, 3);
#ifdef _WIN32
    EXPECT_EQ(nlohmann::json::parse(r.out)["result"], "ADAPTER_NO_BACKEND");
#else
    // The kernel's backend: without DRM or DP AUX devices it says so.
    if (nlohmann::json::parse(r.out)["result"] == "ADAPTER_INIT_FAILED") {
        EXPECT_NE(r.out.find("No DP AUX device"), std::string::npos) << r.out;
    }
#endif
}

TEST_F(CliTest, InfoShowsChipAndFileVersions) {
    // The knob's fw=1.2.3 comes back as v1.002.003, with the last two parts padded to three
    // digits. The expected lines keep their trailing spaces because Lines() removes only a
    // carriage return.
    const ProgramResult r =
        Run({"info", "--config", "s/Config.ini", "--sim", "mode=app,fw=1.2.3,clock=virtual"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                "Current on-board info:", "Sorv_5100 (on cut1.1)  App: v1.002.003 ",
                                "CMDB: v1.05 (Rev: 2.3.4)", "New F/W Version: v2.001.007 "}));
    const auto j = nlohmann::json::parse(Run({"info", "--json", "--config", "s/Config.ini", "--sim",
                                              "mode=irom,model=5120,clock=virtual"})
                                             .out);
    EXPECT_EQ(j["chip"]["mode"], "iROM");
    EXPECT_EQ(j["chip"]["name"], "Sorv_5120");
    // A chip in iROM mode runs no firmware: no version at all.
    EXPECT_TRUE(j["chip"]["fwVersion"].is_null()) << j["chip"];
    // The JSON form gives the version without the leading "v" that the text form prints.
    EXPECT_EQ(j["fwFile"]["version"], "2.001.007");
}

TEST_F(CliTest, UpdateProgramsTheChipAndLogsWhatItPrinted) {
    const ProgramResult r = Update(kFast);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    // The lines are taken by position from both ends below, so a short output has to stop the test
    // here.
    ASSERT_GE(lines.size(), 12u);
    EXPECT_NE(lines.front().find("] Sorv in iROM mode!"), std::string::npos);
    EXPECT_EQ(lines[lines.size() - 2], "ISP completed!");
    EXPECT_EQ(lines.back(), "Verify: expected v2.001.007, got v2.001.007");

    // The log holds the header, the scan, the run header and then exactly
    // the printed lines.
    const std::string log = dir_.Read(test::kDefaultLog);
    // The log uses CRLF on every platform, so it is compared with explicit "\r\n" and not passed
    // through Lines().
    EXPECT_EQ(log.rfind("Sorv AUX-ISP Tool v2.2\r\n", 0), 0u);
    // The last rule in the log is the one that closes the run header, hence the search from the
    // end.
    const auto runRule = log.rfind("-------------------------------------\r\n");
    ASSERT_NE(runRule, std::string::npos);
    std::string printed;
    for (const auto& l : lines)
        printed += l + "\r\n";
    // 39 is the length of the rule: 37 dashes and the two characters of its line end. The
    // comparison runs to the end of the log, so a line logged but not printed fails as well as one
    // that is missing.
    EXPECT_EQ(log.substr(runRule + 39), printed);
}

TEST_F(CliTest, FailingRunNeverExitsZero) {
    // Knobs are joined by commas, so a case adds its own after the common ones. This one drives
    // the run into the validation timeout, an error with a code of its own.
    const ProgramResult r = Update(std::string(kFast) + ",stuck=0x50D:0xF8");
    EXPECT_EQ(r.exitCode, 1);
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Error (7): Waiting for F/W validation timed out!");
    EXPECT_EQ(lines.back(), "ISP failed!");

    // Here the link fails in the middle of the transfer, so the adapter's error is reported
    // instead of a numbered one. Both kinds must end in "ISP failed!" and exit code 1.
    const ProgramResult g = Update(std::string(kFast) + ",disconnect_after=50000");
    EXPECT_EQ(g.exitCode, 1);
    const auto gl = Lines(g.out);
    ASSERT_GE(gl.size(), 2u);
    EXPECT_EQ(gl[gl.size() - 2], "Gfx Error: NativeAuxWrite... failed! (no reply)");
    EXPECT_EQ(gl.back(), "ISP failed!");
}

// A chip an earlier run left mid-update: info says where, one update brings
// it back, and what it cannot do alone is said before the run or by it.
TEST_F(CliTest, AChipLeftMidUpdateIsNamedAndBroughtBack) {
    const std::string app = std::string(kFast) + ",app";
    // Each call starts a new process with its own simulator, so the state the chip was left in has
    // to be given anew through the knobs; nothing carries over from the call before.
    const auto info = [&](const std::string& sim) {
        return nlohmann::json::parse(
            Run({"info", "--json", "--config", "s/Config.ini", "--sim", sim}).out);
    };
    EXPECT_EQ(info(app)["unfinishedUpdate"], nullptr);
    const auto left = info(app + ",after=erase");
    EXPECT_EQ(left["unfinishedUpdate"]["state"], "F/W update mode (flash erase under way)");
    EXPECT_EQ(left["chip"]["mode"], "App");  // it still identifies as it did
    const ProgramResult text =
        Run({"info", "--config", "s/Config.ini", "--sim", app + ",after=payload:40%"});
    EXPECT_NE(text.out.find("Unfinished update: an earlier run left Sorv in F/W update mode "
                            "(flash erased) (sink mode 0xFC)."),
              std::string::npos)
        << text.out;

    // The same leftover state that info has just described is now given to an update, which must
    // end the earlier one first and then run through to a verified finish.
    ProgramResult back = Update(app + ",after=payload:40%");
    std::erase(back.out, '\r');
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_NE(back.out.find("Ending the earlier update... done!"), std::string::npos);
    EXPECT_NE(back.out.find(test::kVerifiedEnd), std::string::npos) << back.out;

    // Its flash is gone, so it comes back in iROM mode: without a driver
    // nothing is touched.
    const ProgramResult noDriver =
        Update(app + ",after=payload:40%", {"--driver", "s/no-driver.bin"});
    EXPECT_EQ(noDriver.exitCode, 4);
    EXPECT_NE(noDriver.err.find("an earlier run left the chip in F/W update mode (flash erased): "
                                "it starts again in iROM mode and needs an ISP driver"),
              std::string::npos)
        << noDriver.err;

    // This state is beyond what an update can mend by itself. The run must fail and tell the user
    // which step to take by hand.
    const ProgramResult hung = Update(std::string(kFast) + ",after=driver-hung");
    EXPECT_EQ(hung.exitCode, 1);
    EXPECT_NE(hung.out.find("Power-cycle the converter, then run the update again in iROM mode!"),
              std::string::npos)
        << hung.out;
}

// After the chip's own validation, the version it then runs is read back.
TEST_F(CliTest, UpdateVerifiesTheFirmwareTheChipNowRuns) {
    // The two cases mark the line between failure and doubt. A chip that answers with another
    // version gives exit code 7; a chip that cannot be read gives 0, because its own validation
    // has passed.
    const struct {
        const char* knob;
        int exitCode;
        const char* lastLine;
        const char* result;
    } cases[] = {
        {"restart_fw=1.2.3", 7, "Verify: expected v2.001.007, got v1.002.003: mismatch!",
         "not verified"},
        {"restart_fw=none", 0,
         "Verify: the chip could not be read after the update (Gfx Error (0x22): "
         "NativeAuxRead... failed! (no reply)); its own validation passed",
         "completed"},
    };
    // Each case runs twice, once for the text and once for the JSON, since one call prints only
    // one of the two.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        const ProgramResult r = Update(std::string(kFast) + ",app," + c.knob);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(Lines(r.out).back(), c.lastLine);
        const auto j =
            nlohmann::json::parse(Update(std::string(kFast) + ",app," + c.knob, {"--json"}).out);
        EXPECT_EQ(j["result"], c.result);
        EXPECT_EQ(j["verified"]["expected"], "2.001.007");
        // "read" says whether a version could be read back, not whether it was the right one: it
        // is true for the mismatch and false for the silent chip.
        EXPECT_EQ(j["verified"]["read"], c.exitCode == 7);
    }
}

// The zip's README.txt teaches its own dry runs: every sorvisp-cli.exe
// command it gives runs as it says (here too, with this build's program).
TEST_F(CliTest, TheZipsReadmeDryRunsRun) {
    // The text is read from the source tree, so an edit to the README is tested without packaging
    // it first.
    std::ifstream in(std::filesystem::path(SORV_SOURCE_DIR) / "packaging/windows/README.txt");
    std::vector<std::vector<std::string>> commands;
    for (std::string line; std::getline(in, line);) {
        const std::string prefix = "    sorvisp-cli.exe ";
        // Only lines with exactly this indent and program name count as commands; a mention within
        // a sentence is passed over.
        if (!line.starts_with(prefix)) continue;
        // Words are split at white space and quotes have no meaning, so a README command with a
        // quoted argument would not come through whole. The one path written with a backslash is
        // changed to a form that works on all platforms.
        std::istringstream words(line.substr(prefix.size()));
        std::vector<std::string> args;
        for (std::string w; words >> w;)
            args.push_back(w == "s\\Config.ini" ? "s/Config.ini" : w);
        commands.push_back(args);
    }
    // Without this check, a missing README or a changed indent would leave no commands, and the
    // loop below would pass without testing anything.
    ASSERT_GE(commands.size(), 4u);
    bool failureShown = false;
    for (std::vector<std::string> args : commands) {
        // SetUp has already written the samples into s, and sample refuses to overwrite them
        // without --force.
        if (args[0] == "sample") args.push_back("--force");
        const ProgramResult r = Run(args);
        // The last argument is taken to be the simulator's knobs. This holds while README commands
        // end with them, and a new command that shows a failure has to keep that order.
        const std::string sim = args.size() > 1 ? args.back() : "";
        if (sim.find("disconnect_after") != std::string::npos) {
            // The failure it shows, as hardware shows it.
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_NE(r.out.find("ISP failed!"), std::string::npos) << r.out;
            failureShown = true;
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << args[0] << " " << sim << r.err;
        if (args[0] == "update") {
            EXPECT_NE(r.out.find("ISP completed!"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Verify: expected v2.001.007, got v2.001.007"), std::string::npos);
        }
    }
    // The README has to show at least one failing run; otherwise the branch for it above would go
    // unused and unnoticed.
    EXPECT_TRUE(failureShown);
}

// What a Windows user reads names Windows' own ways: a console's events, not
// signals; and help sim shows the keys a dry run of the dialog takes.
TEST_F(CliTest, TheHelpSpeaksOfThisSystem) {
    const ProgramResult help = Run({"--help"});
    const ProgramResult sim = Run({"help", "sim"});
    EXPECT_NE(sim.out.find("update --config s"), std::string::npos) << sim.out;
    EXPECT_NE(sim.out.find("--vendor nvidia --sim clock=virtual"), std::string::npos) << sim.out;
    EXPECT_EQ(help.out.find("the model"), std::string::npos) << help.out;
#ifdef _WIN32
    EXPECT_EQ(help.out.find("SIG"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("143 by Ctrl-Break, by closing the console window"), std::string::npos)
        << help.out;
    EXPECT_NE(sim.out.find("SimulatedChip=app,clock=virtual"), std::string::npos) << sim.out;
    EXPECT_NE(sim.out.find("NvidiaDeviceId=0, AmdDeviceId=0 or IntelDeviceId=0"),
              std::string::npos);
#else
    EXPECT_NE(help.out.find("143 by SIGTERM or SIGHUP"), std::string::npos) << help.out;
    // The dialog's settings keys mean nothing outside Windows, so the help must leave them out
    // there.
    EXPECT_EQ(sim.out.find("DeviceId"), std::string::npos) << sim.out;
#endif
}

// The history says what ran: the backend as the run's table names it, a
// vendor's emulated driver as such, the port as the scan writes it, and the
// error as the run's last lines said it.
struct HistoryRowCase {
    // Serves as the trace label and also as the name of the case's history file. It must be
    // unique: a second case with the same name would add to the first one's file and break the
    // check for a single record.
    const char* name;
    std::vector<std::string> args;  // after update --config s/Config.ini
    std::string backend;            // the record's
    std::string portLabel;
    std::string row;  // the row after its time and result
    // Text that must not appear in the row, or nullptr when there is nothing to rule out.
    const char* neverShows = nullptr;
};

// The rows are matched as substrings, so an entry may stop short, as the Intel IGCL one does
// before the version. The exact durations, such as 245 ms, rely on clock=virtual; a change in the
// simulator's timing or in the order of a run's transactions will shift them.
const HistoryRowCase kHistoryRows[] = {
    {"Simulator",
     {"--sim", "irom,clock=virtual"},
     "sim",
     "1",
     "sim port 1  Sorv_5100 iROM -> 2.001.007"},
    {"Intel",
     {"--vendor", "intel", "--sim", "irom,clock=virtual"},
     "intel-emulated",
     "0x1000",
     "intel-emulated port 0x1000  Sorv_5100 iROM -> 2.001.007"},
    {"IntelIgcl",
     {"--vendor", "intel-igcl", "--sim", "irom,clock=virtual"},
     "intel-igcl-emulated",
     "0x100",
     "intel-igcl-emulated port 0x100  Sorv_5100 iROM"},
    {"Amd",
     {"--vendor", "amd", "--sim", "irom,clock=virtual"},
     "amd-emulated",
     "0x00000000",
     "amd-emulated port 0x00000000  Sorv_5100 iROM"},
    {"NvidiaFailed",
     {"--vendor", "nvidia", "--sim", "irom,clock=virtual,disconnect_after=3000"},
     "nvidia-emulated",
     "0x80061000",
     "nvidia-emulated port 0x80061000  Sorv_5100 iROM -> 2.001.007  245 ms  Gfx Error: "
     "NativeAuxWrite... failed!",
     "Failed to send payload"},
#ifndef _WIN32
    {"Linux",
     {"--vendor", "linux", "--sim", "irom,clock=virtual,stuck=0x50D:0xF8"},
     "linux-emulated",
     "1",
     "linux-emulated port 1 (card0-DP-1)  Sorv_5100 iROM -> 2.001.007  17290 ms  Error (7): "
     "Waiting for F/W validation timed out!"},
    {"LinuxStation",
     {"--all", "--vendor", "linux", "--sim",
      "clock=virtual,irom,linux_connector=card0-DP-1:off,linux_connector=card0-DP-2:chip,"
      "p2.disconnect_after=300000"},
     "linux-emulated",
     "2",
     "linux-emulated port 2 (card0-DP-2)  Sorv_5100 iROM -> 2.001.007  9420 ms  Gfx Error: "
     "NativeAuxWrite at 0x87C60... failed! (ETIMEDOUT: Connection timed out)",
     "Failed to send payload"},
#endif
};

TEST_F(CliTest, TheHistorySaysWhatRan) {
    std::vector<std::string> rows;
    for (const HistoryRowCase& c : kHistoryRows) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"update", "--config", "s/Config.ini", "--history",
                                      std::string(c.name) + ".jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The exit code is not checked because some cases fail on purpose; what counts is the
        // record the run leaves.
        Run(args);
        const auto j = nlohmann::json::parse(
            Run({"history", "--json", "--history", std::string(c.name) + ".jsonl"}).out);
        ASSERT_EQ(j["updates"].size(), 1u) << j.dump();
        EXPECT_EQ(j["updates"][0]["backend"], c.backend);
        EXPECT_EQ(j["updates"][0]["portLabel"], c.portLabel);
        const ProgramResult shown = Run({"history", "--history", std::string(c.name) + ".jsonl"});
        const std::string& row = shown.out;
        EXPECT_NE(row.find(c.row), std::string::npos)
            << row << "(exit " << shown.exitCode << ") " << shown.err;
        if (c.neverShows != nullptr) {
            EXPECT_EQ(row.find(c.neverShows), std::string::npos) << row;
        }
        // Keeps the raw record, not the printed row, so that the records can be joined into one
        // file below.
        rows.push_back(dir_.Read(FromUtf8(std::string(c.name) + ".jsonl")));
    }
    // All in one file: the columns line up, whatever the backend's name.
    std::string all;
    // Plain joining works because each file holds one record that ends in a newline.
    for (const std::string& r : rows)
        all += r;
    dir_.Write(L"all.jsonl", all);
    const auto lines = Lines(Run({"history", "--history", "all.jsonl"}).out);
    ASSERT_EQ(lines.size(), std::size(kHistoryRows));
    // The first row sets the columns for the others. Widths must follow the longest entry of the
    // whole listing, so "sim" and "intel-igcl-emulated" still put the chip's name at the same
    // offset.
    const size_t chip = lines[0].find("Sorv_5100");
    const size_t ms = lines[0].find(" ms");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Sorv_5100"), chip) << line;
        EXPECT_EQ(line.find(" ms"), ms) << line;
    }
}

// Every update leaves one line in the history, whatever its end.
TEST_F(CliTest, HistoryListsEveryUpdate) {
    EXPECT_EQ(Update(kFast).exitCode, 0);
    EXPECT_EQ(Update(std::string(kFast) + ",stuck=0x50D:0xF8").exitCode, 1);
    EXPECT_EQ(Update(kFast, {"--fw", "gone.bin"}).exitCode, 4);
    // The fourth update asks not to be recorded, so the file checked next holds three lines,
    // including the one for the update that never started.
    EXPECT_EQ(Update(kFast, {"--no-history"}).exitCode, 0);
    // The default file is in the user's data folder (the test's own here).
    EXPECT_EQ(Lines(dir_.Read(L"sorvisp/history.jsonl")).size(), 3u);

    ProgramResult r = Run({"history"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Rows come oldest first, so their indexes follow the order of the updates above.
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_search(lines[0], std::regex("completed +sim port 1 "))) << lines[0];
    EXPECT_NE(lines[1].find("Waiting for F/W validation timed out!"), std::string::npos);
    EXPECT_NE(lines[2].find("not started"), std::string::npos);
    // The reason, on a line of its own in the error, joins the row.
    EXPECT_NE(lines[2].find("Open FW file failed! "), std::string::npos) << lines[2];
    // --last 2 keeps the two newest records but still lists the older one first: index 0 is the
    // timeout and index 1 the missing firmware file.
    const auto j = nlohmann::json::parse(Run({"history", "--json", "--last", "2"}).out);
    ASSERT_EQ(j["updates"].size(), 2u);
    const auto& failed = j["updates"][0];
    EXPECT_EQ(failed["result"], "failed");
    EXPECT_EQ(failed["backend"], "sim");
    EXPECT_EQ(failed["chipBefore"]["mode"], "iROM");
    EXPECT_EQ(failed["fwVersion"], "2.001.007");
    EXPECT_EQ(failed["error"]["code"], 7);
    // The record keeps the line break inside the error text; only the printed row replaces it with
    // a space.
    EXPECT_EQ(j["updates"][1]["error"]["text"].get<std::string>().rfind(
                  "F/W file 'gone.bin': Open FW file failed!\n", 0),
              0u);

    // Another file on request; never an input of the update.
    EXPECT_EQ(Update(kFast, {"--history", "station.jsonl"}).exitCode, 0);
    EXPECT_EQ(Lines(dir_.Read(L"station.jsonl")).size(), 1u);
    // The image is saved before the run so that the check at the end can prove the refused update
    // did not write a single byte to it.
    const std::string fw = dir_.Read(L"s/SorvISP_fw.bin");
    r = Update(kFast, {"--history", "s/SorvISP_fw.bin"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("is an input file of this update"), std::string::npos) << r.err;
    EXPECT_EQ(dir_.Read(L"s/SorvISP_fw.bin"), fw);
}

TEST_F(CliTest, UpdateJsonCarriesTheRun) {
    const ProgramResult r = Update(kFast, {"--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["verb"], "update");
    EXPECT_EQ(j["result"], "completed");
    EXPECT_EQ(j["runState"], 255);
    EXPECT_TRUE(j["error"].is_null()) << j["error"];  // as a station's completed chip
    EXPECT_EQ(j["chipBefore"]["mode"], "iROM");
    EXPECT_EQ(j["images"]["fw"]["version"], "2.001.007");
    EXPECT_EQ(j["bytesTotal"], 6008 + 600008);
    // The total is the size of both sample images, and a completed run must have sent all of it.
    EXPECT_EQ(j["bytesSent"], j["bytesTotal"]);
    EXPECT_GT(j["durationMs"].get<int>(), 2000);  // the erase alone takes 2 s of chip time
    EXPECT_EQ(j["messages"].size(), 13u);
    EXPECT_EQ(j["verified"]["got"], "2.001.007");
    EXPECT_TRUE(j["verified"]["matches"]);
}

TEST_F(CliTest, TraceHasEveryTransactionAsJsonLines) {
    const ProgramResult r = Update(kFast, {"--trace", "trace.jsonl", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // --quiet silences the printed lines but must not affect the trace file.
    EXPECT_TRUE(r.out.empty());
    std::istringstream in(dir_.Read(L"trace.jsonl"));
    std::string line;
    // The first line describes the trace itself and is read apart; the loop below takes the rest,
    // one transaction or event per line.
    ASSERT_TRUE(std::getline(in, line));
    const auto header = nlohmann::json::parse(line);
    EXPECT_EQ(header["trace"], "sorvisp-trace");
    EXPECT_EQ(header["backend"], "sim");
    int writes = 0;
    bool oui = false;
    std::vector<std::string> events;
    while (std::getline(in, line)) {
        const auto t = nlohmann::json::parse(line);
        if (t["kind"] == "init" || t["kind"] == "scan") events.push_back(t["kind"]);
        // The comparison adds 1 for a native write and 0 for anything else.
        writes += t["kind"] == "native-write";
        oui = oui || (t["kind"] == "native-write" && t["address"] == 0x300 && t["length"] == 3);
    }
    EXPECT_TRUE(oui);
    // The backend starts, then scans.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "init");
    EXPECT_EQ(events[1], "scan");
    // OUI, code loading, driver, update mode, F/W, end; then the check of
    // the new firmware asks for its CMDB and ends the request.
    EXPECT_EQ(writes, 1 + 1 + (6008 + 15) / 16 + 1 + (600008 + 15) / 16 + 1 + 2);
}

TEST_F(CliTest, BadInputGetsOneClearLine) {
    // Exit code 2 stands for a bad command line or settings file, 4 for an image that cannot be
    // opened. The message must quote the offending word or file name, so the user can see which
    // argument to correct.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"update", "--bogus"}, 2, "--bogus"},
        {{"scan", "--sim", "warp=9"}, 2, "unknown knob 'warp'"},
        {{"scan", "--sim", "erase_ms=soon"}, 2, "bad value 'soon' for erase_ms"},
        {{"scan", "--config", "nowhere.ini"}, 2, "settings file 'nowhere.ini'"},
        {{"update", "--config", "s/Config.ini", "--sim", kFast, "--fw", "gone.bin"},
         4,
         "F/W file 'gone.bin': Open FW file failed!"},
        {{"update", "--config", "s/Config.ini", "--sim", kFast, "--driver", "gone.bin"},
         4,
         "needs an ISP driver: 'gone.bin': Open driver file failed!"},
        {{"sample", "--out", "t", "--version", "1.2"}, 2, "--version: '1.2'"},
    };
    for (const auto& c : cases) {
        const ProgramResult r = Run(c.args);
        // The failure message prints the first two arguments, so a new case needs at least two.
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args[1];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace sorv
