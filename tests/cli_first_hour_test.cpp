// A new Linux user's first commands: no settings, the log where it belongs,
// the command line as other tools have it. Each row is a shell session in
// a new folder with a new home.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/native_path.h"
#include "platform/utf8.h"
#include "tests/support/case_name.h"
#include "tests/support/shell_session.h"
#include "tests/support/temp_dir.h"

namespace sorv {
namespace {

// The shell reports statuses from 0 to 255, so -1 can't be mistaken for a real one. A row with
// this value skips only the exit status check; its texts, files and log are still checked.
constexpr int kAnyExit = -1;
// Goes in front of a row's commands when they need a settings folder "s". The sample's own output
// is dropped so that its lines can neither satisfy a row's "shows" nor trip its "neverShows", and
// the trailing && stops the next command when the sample could not be made. Rows wrap it in
// std::string because two character arrays can't be joined with +.
constexpr char kSample[] = "sorvisp sample --out s >/dev/null && ";
// Relative to the session's folder, where "home" is the new user's home. Rows that check the log
// give no --log, so this is the place the program picks by itself.
constexpr char kUserLog[] = "home/.local/state/sorvisp/SorvISP_GUI.log";

// Rows fill this by position, so the order of the fields is part of the table: a new field belongs
// at the end, with a default. A row that needs a late field has to spell out those before it, as
// ProgramOptionsBeforeSampleKeepItsVersion does with {} and -1 to reach "leaves".
struct FirstHourCase {
    const char* name;
    std::string commands;  // the last one's exit status counts
    int exitCode;
    // Texts the output must hold in this order, each looked for after the end of the one before. A
    // text listed twice must therefore appear twice, as "  Linux" does for a scan followed by a
    // scan --all.
    std::vector<std::string> shows;
    // Looked for in the whole output without regard to order, and by exact case. An empty string
    // would be found in every output and fail the row.
    std::vector<std::string> neverShows;
    // What the user's log holds afterwards, in order (empty: no check), and
    // how many scans it holds (-1: no check).
    std::vector<std::string> logHolds{};
    // Looked at only when logHolds has entries. A failed update, a scan and an info that share one
    // log make 3; a scan followed by an update makes 1, because the update starts the log again.
    int scansInLog = -1;
    // Files the session must leave in its folder, and files it must not.
    std::vector<std::string> leaves{};
    std::vector<std::string> neverLeaves{};
};

// GoogleTest finds this through the argument's namespace, so it must stay in the same one as
// FirstHourCase. Without it, a failing row would be printed as the raw bytes of the struct.
void PrintTo(const FirstHourCase& c, std::ostream* os) {
    *os << c.name;
}

// Only the last command's status reaches exitCode. A row that cares about an earlier one echoes
// it, as "exit $?" does, and a ";" lets the next command run after a failure where "&&" would not.
// Braces keep a group behind the sample's "&&". The terminal rows run under script, which gives
// the program a pseudo-terminal: with a plain pipe there would be no terminal to draw on, and the
// rows that expect no escapes would prove nothing. Rows with a bare "sorvisp scan" look at the
// real machine, and the one that expects 3 needs a machine where no chip is found.
const FirstHourCase kCases[] = {
    {"ScanWithoutSettingsSpeaksOfLinuxAlone",
     "sorvisp scan",
     kAnyExit,
     {"Auto scan graphics adapter...", "  Linux"},
     {"Config.ini", "NVidia", "NVAPI", "ADL", "Intel", "ControlLib", "COM server"}},
    {"AFolderThatCannotBeWrittenDoesNotMatter",
     "cd /proc && sorvisp scan --vendor sim --sim clock=virtual",
     0,
     {"Connected: Simulator port 1 (DP)"},
     {"error", "warning"},
     {"Port 1 (DP): Sorv chip found"}},
    {"AScanAfterAFailedUpdateKeepsItsLog",
     std::string(kSample) +
         "{ sorvisp update --config s/Config.ini --sim clock=virtual,stuck=0x50D:0xF8; "
         "sorvisp scan --config s/Config.ini --sim clock=virtual && "
         "sorvisp info --config s/Config.ini --sim clock=virtual; }",
     0,
     {"ISP failed!", "sorvisp: the log of this run is '", "/.local/state/sorvisp/SorvISP_GUI.log'",
      "Connected: Simulator port 1 (DP)", "Current on-board info:"},
     {},
     {"Waiting for F/W validation timed out!", "ISP failed!", "Port 1 (DP): Sorv chip found",
      "Port 1 (DP): Sorv chip found"},
     3},
    {"AnUpdateStartsTheLogAfresh",
     std::string(kSample) + "sorvisp scan --config s/Config.ini --sim clock=virtual >/dev/null && "
                            "sorvisp update --config s/Config.ini --sim clock=virtual",
     0,
     {"ISP completed!"},
     {},
     {"Sorv AUX-ISP Tool", "ISP completed!"},
     1},
    {"TheUsersSettingsAreReadWithoutConfig",
     std::string(kSample) + "mkdir -p home/.config/sorvisp && cp s/* home/.config/sorvisp/ && "
                            "sorvisp -v update --sim clock=virtual",
     0,
     {"Settings: '", "/home/.config/sorvisp/Config.ini'", "ISP completed!"},
     {"warning"}},
    {"VerboseSaysWhenNoSettingsWereFound",
     "sorvisp scan -v --vendor sim --sim clock=virtual",
     0,
     {"Settings: none (",
      "/home/.config/sorvisp/Config.ini', '/etc/sorvisp/Config.ini' not found)"},
     {"warning"}},
    {"ALogThatCannotBeWrittenNamesTheOption",
     "sorvisp scan --vendor sim --sim clock=virtual --log /proc/sorvisp.log",
     5,
     {"log file '/proc/sorvisp.log' cannot be written", "(give --log another file)"},
     {}},
    {"OptionsComeBeforeTheVerb",
     "sorvisp --json -q scan --vendor sim --sim clock=virtual",
     0,
     {"  \"verb\": \"scan\""},
     {}},
    {"AnUnknownVerbIsNamedWithTheVerbs",
     "sorvisp scna",
     2,
     {"sorvisp: error: unknown verb 'scna'; the verbs are: scan, info, linkcheck, update, check, "
      "sample, "
      "history, diagnose, package (sorvisp help)"},
     {"subcommand"}},
    {"NoVerbSaysWhichThereAre",
     "sorvisp -q",
     2,
     {"sorvisp: error: a verb is needed: scan, info, linkcheck, update"},
     {"subcommand"}},
    {"AVerbsHelpShowsItsOwnOptions",
     "sorvisp help update",
     0,
     {"Usage: sorvisp update [OPTIONS]", "--config", "--skip-current"},
     {"nv_gpus", "Exit status:"}},
    {"AFileVerbsHelpHasNoChipOptions",
     "sorvisp check --help",
     0,
     {"Usage: sorvisp check [OPTIONS] [files...]", "--driver"},
     {"nv_gpus", "--config", "--vendor"}},
    {"TheKnobsHaveTheirOwnHelp",
     "sorvisp help sim && sorvisp --help",
     0,
     {"  nv_gpus ", "'sorvisp help sim' the simulated chip's knobs",
      "/home/.local/state/sorvisp/SorvISP_GUI.log (or --log)"},
     {}},
    {"AnUnknownHelpTopicIsSaid",
     "sorvisp help scna",
     2,
     {"sorvisp: error: help: no topic 'scna'; ask for a verb (scan, info"},
     {}},
    {"AUsageErrorsDocumentNamesTheVerb",
     "sorvisp history --bogus --json",
     2,
     {"  \"verb\": \"history\""},
     {"null"}},
    {"DiagnoseIsLaidOutAsEveryVerb",
     std::string(kSample) + "sorvisp diagnose --json --config s/Config.ini --sim clock=virtual",
     0,
     {"{", "  \"report\": \"sorvisp-diagnose\",", "  \"verb\": \"diagnose\","},
     {}},
    // Every chip on every port, read as info reads it; the selection
    // report stays scan's own without --all.
    {"EveryChipIsListed",
     "sorvisp scan --all --sim clock=virtual,ports=3,p2.mode=app",
     0,
     {"3 chips found:", "sim port 1: Sorv_5100 iROM (on cut1.1)",
      "sim port 2: Sorv_5100 (on cut1.1)  App: v1.002.003", "sim port 3: Sorv_5100 iROM"},
     {"No CMDB", "Connected:"}},
    {"EveryConnectorIsListed",
     "sorvisp scan --all --vendor linux --sim clock=virtual,linux_connector=card0-DP-1:chip,"
     "linux_connector=card0-DP-2:off,linux_connector=card0-DP-3:chip",
     0,
     {"2 chips found:", "linux-emulated port 1 (card0-DP-1): Sorv_5100 iROM",
      "linux-emulated port 3 (card0-DP-3): Sorv_5100 iROM"},
     {"DP-2"}},
    {"AScanWithoutAllKeepsTheSelectionReport",
     "sorvisp scan --sim clock=virtual,ports=3",
     0,
     {"Graphics adapter initialization:", "Connected: Simulator port 1 (DP)"},
     {"chips found"}},
    {"AScanOfEveryPortTakesNoPortNorTrace",
     "sorvisp scan --all --port 2 --sim clock=virtual; echo \"exit $?\"; "
     "sorvisp scan --all --trace t.jsonl --sim clock=virtual",
     2,
     {"sorvisp: error: --all lists every port; it takes no --port", "exit 2",
      "sorvisp: error: --trace records one port's traffic: give 'scan --port N --trace FILE'"},
     {}},
    // The smaller things a newcomer met in the first hour.
    {"AUsageErrorIsNoUpdate",
     "sorvisp update --sim clock=virtual; sorvisp history",
     0,
     {"sorvisp: error: no F/W file: give --fw or FWFilePath in the settings",
      "No updates recorded"},
     {"not started"}},
    {"ProgramOptionsBeforeSampleKeepItsVersion",
     "sorvisp --version 3.0.0 sample --out t && sorvisp check t/SorvISP_fw.bin",
     0,
     {"(600008 bytes, version 3.000.000)", "version 3.000.000: OK"},
     {"maker OUI"},
     {},
     -1,
     {"t/SorvISP_fw.bin", "t/Config.ini"}},
    {"SampleSaysTheVersionAsCheckDoes",
     "sorvisp sample --out s",
     0,
     {"(600008 bytes, version 2.001.007)"},
     {"version 2.1.7"}},
    {"HistoryOfNoRecordsIsRefused",
     "sorvisp history --last 0",
     2,
     {"sorvisp: error: --last: 0 is out of range: give 1 to"},
     {"No updates recorded"}},
    {"JsonTextHasPlainLineEnds",
     std::string(kSample) + "sorvisp scan --json --sim clock=virtual && "
                            "sorvisp info --json --config s/Config.ini --sim app,clock=virtual",
     0,
     {"\"report\": \"Graphics adapter initialization:\\n", "App: v1.002.003 \\nCMDB: v1.05"},
     {"\\r"}},
    {"ARunThatWentRightHasNoError",
     std::string(kSample) + "sorvisp update --json --config s/Config.ini --no-history "
                            "--sim clock=virtual",
     0,
     {"  \"error\": null,", "  \"result\": \"completed\","},
     {"\"code\": 0"}},
    {"AFailedRunSaysWhichNumberIsWhich",
     std::string(kSample) + "sorvisp update --config s/Config.ini --no-history "
                            "--sim clock=virtual,stuck=0x50D:0xF8",
     1,
     {"Error (7): Waiting for F/W validation timed out!", "ISP failed!",
      "(7 numbers the update's error, as SorvISP.exe shows it; it is not the exit status)"},
     {}},
    // Round 3: every failure says what to do next, and the history says
    // what ran.
    {"AnEmptyScanNamesDiagnoseAndTheDryRun",
     "sorvisp scan",
     3,
     {"sorvisp: error: no chip found (see the report above and the log)",
      "sorvisp: next: 'sorvisp diagnose' reports the graphics drivers",
      "'sorvisp scan --sim clock=virtual' is a dry run with the simulated chip"},
     {}},
    {"AScanAndAScanOfEveryPortNameTheBackendAlike",
     "sorvisp scan; sorvisp scan --all",
     kAnyExit,
     {"Auto scan graphics adapter...", "  Linux", "  Linux"},
     {"  linux: "}},
    {"APoorLinkSaysWhatToDo",
     std::string(kSample) + "sorvisp linkcheck --config s/Config.ini --no-history "
                            "--sim app,clock=virtual,fail_read=0%100",
     3,
     {"Verdict: poor: 1 of 200 reads failed with NACK",
      "sorvisp: error: sim port 1: the link is poor: 1 of 200 reads failed with NACK",
      "sorvisp: sim port 1: Check this port's cable, dongle or dock, then run the check again"},
     {"the model"},
     {"Verdict: poor", "Check this port's cable, dongle or dock"}},
    {"TheHistorySaysADryRunIsOne",
     std::string(kSample) +
         "sorvisp update -q --config s/Config.ini --vendor intel --sim clock=virtual && "
         "sorvisp update -q --config s/Config.ini --vendor nvidia "
         "--sim clock=virtual,disconnect_after=3000; sorvisp history",
     0,
     {"completed  intel-emulated port 0x1000       Sorv_5100 iROM -> 2.001.007",
      "failed     nvidia-emulated port 0x80061000  Sorv_5100 iROM -> 2.001.007",
      "Gfx Error: NativeAuxWrite... failed!"},
     {"Intel port 4096", "2147880960", "Failed to send payload"}},
    {"HelpSimShowsTheWayToEachEmulation",
     "sorvisp help sim",
     0,
     {"A dry run, without hardware", "sorvisp update --config s/Config.ini --sim clock=virtual",
      "--vendor nvidia --sim clock=virtual", "disconnect_after=300000", "  nv_gpus "},
     {"DeviceId"}},
    {"AFailedRunSaysWhichNumberIsWhichInPlainWords",
     std::string(kSample) + "sorvisp update --config s/Config.ini --no-history "
                            "--sim clock=virtual,stuck=0x50D:0xF8",
     1,
     {"(7 numbers the update's error, as SorvISP.exe shows it; it is not the exit status)"},
     {"the run's own", "engine"}},
    {"DiagnoseSaysEachChipInWords",
     std::string(kSample) +
         "sorvisp diagnose --config s/Config.ini --sim ports=2,clock=virtual,p2.mode=app",
     0,
     {"    sim port 1: Sorv_5100 iROM (on cut1.1)\n",
      "    sim port 2: Sorv_5100 (on cut1.1)  App: v1.002.003; CMDB: v1.05 (Rev: 2.3.4)\n"},
     {"{\"", "\"name\"", "model"}},
    // A terminal that takes escape sequences gets the station's lines drawn
    // in place; a dumb one, or NO_COLOR, gets none.
    {"ATerminalGetsLinesDrawnInPlace",
     std::string(kSample) +
         "TERM=xterm script -qec 'sorvisp update --all --config s/Config.ini --no-history "
         "--sim clock=virtual,ports=2' /dev/null",
     0,
     {"\033["},
     {}},
    {"ADumbTerminalGetsNoEscapes",
     std::string(kSample) +
         "TERM=dumb script -qec 'sorvisp update --all --config s/Config.ini --no-history "
         "--sim clock=virtual,ports=2' /dev/null",
     0,
     {"completed"},
     {"\033"}},
    {"NoColorGetsNoEscapes",
     std::string(kSample) +
         "NO_COLOR=1 TERM=xterm script -qec 'sorvisp update --all --config s/Config.ini "
         "--no-history --sim clock=virtual,ports=2' /dev/null",
     0,
     {"completed"},
     {"\033"}},
};

class CliFirstHourTest : public testing::TestWithParam<FirstHourCase> {};

// The checks use EXPECT, not ASSERT, so one run of a broken row reports its status, texts and
// files together. The log comes last because the rows without log expectations leave the test
// there.
TEST_P(CliFirstHourTest, PrintsAndLeavesWhatANewUserNeeds) {
    const FirstHourCase& c = GetParam();
    // Made anew for each row, so no settings, history or log of one session reach another. It must
    // stay in scope to the end, since the files and the log are read from it after the shell has
    // finished.
    test::TempDir dir;
    const std::filesystem::path folder = FsPath(dir.Folder());
    // All commands of a row share one session, so a cd or a file made by one is seen by the next.
    const test::ShellOutcome o = test::RunShell(c.commands, folder);
    if (c.exitCode != kAnyExit) {
        EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    }
    // Where the next search starts: just past the last text found.
    size_t at = 0;
    for (const std::string& shown : c.shows) {
        // With "  Linux" found at 40, its 7 characters move the next search to 47, so the second "
        // Linux" can't be met by the first.
        const size_t found = o.output.find(shown, at);
        EXPECT_NE(found, std::string::npos) << "does not show, in order: " << shown << "\n"
                                            << o.output;
        // A missing text leaves the position alone. Adding to npos would wrap round, 7 characters
        // giving 6, and the texts after it would be searched from a meaningless place.
        if (found != std::string::npos) at = found + shown.size();
    }
    // Starts from the beginning each time, so a forbidden text counts even when it stands before
    // the first expected one.
    for (const std::string& never : c.neverShows)
        EXPECT_EQ(o.output.find(never), std::string::npos) << "shows " << never << "\n" << o.output;
    // Names are relative to the session's folder, and only existence is checked, not content.
    for (const std::string& file : c.leaves)
        EXPECT_TRUE(std::filesystem::exists(folder / file)) << "does not leave " << file;
    for (const std::string& file : c.neverLeaves)
        EXPECT_FALSE(std::filesystem::exists(folder / file)) << "leaves " << file;
    // Such a row may have written no log at all, so the file is not even opened; its scansInLog is
    // not looked at either.
    if (c.logHolds.empty()) return;
    // Read once the whole session is over, so it holds what the last command left. It is taken
    // from the home folder even when the row changed to another directory, as the /proc row does.
    const std::string log = dir.Read(FromUtf8(kUserLog));
    // The log is another text, so the search begins again at its start.
    at = 0;
    for (const std::string& held : c.logHolds) {
        // The same ordered search as for the output: "Port 1 (DP): Sorv chip found" listed twice
        // needs two separate entries, one from the scan and one from the info.
        const size_t found = log.find(held, at);
        EXPECT_NE(found, std::string::npos) << "the log lacks, in order: " << held << "\n" << log;
        if (found != std::string::npos) at = found + held.size();
    }
    // Only a negative number means no check; a 0 would demand a log without scans.
    if (c.scansInLog < 0) return;
    int scans = 0;
    // Each run that scans is counted by the heading of its report. The ++p steps off the hit just
    // counted, without which find would return it for ever: with headings at 10 and 500 the
    // searches start at 0, 11 and 501, and the count is 2.
    for (size_t p = 0; (p = log.find("Graphics adapter initialization:", p)) != std::string::npos;
         ++p)
        ++scans;
    EXPECT_EQ(scans, c.scansInLog) << log;
}

// Makes one test of each row, so a single row can be picked with a filter. GoogleTest wants the
// generated names unique and made of letters, digits and underscores, which is why the rows' names
// are written as one word.
INSTANTIATE_TEST_SUITE_P(Table, CliFirstHourTest, testing::ValuesIn(kCases),
                         test::CaseName<FirstHourCase>);

}  // namespace
}  // namespace sorv
