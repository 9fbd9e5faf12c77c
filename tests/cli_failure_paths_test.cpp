// Where a run may fail, and what the user then reads: failures the run
// goes on past never become its cause, every failure names one, and what
// cannot be written or read is said.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/program_name.h"
#include "platform/utf8.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_folder.h"
#include "tests/support/trace_records.h"

namespace sorv {
namespace {

using test::ProgramResult;

class CliFailurePathsTest : public test::SampleFolderTest {
  protected:
    ProgramResult Update(const std::string& vendor, const std::string& sim) {
        return Run({"update", "--config", "s/Config.ini", "--no-history", "--vendor", vendor,
                    "--sim", "clock=virtual," + sim});
    }
};

// What the run does before the spec's own sequence (ending an earlier
// update, reading the OUI back) adds no point where it can fail: the same
// knobs without the earlier update complete, and so do these; each step
// that opened also closes.
TEST_F(CliFailurePathsTest, StepsBeforeTheSequenceAddNoFailurePoint) {
    const struct {
        const char* sim;
        const char* closing;  // the step's closing line
    } rows[] = {
        {"mode=app,after=validated,fail_read=0x503@4",
         "Ending the earlier update... Sorv was not read again after its restart; going on."},
        {"irom,after=driver,ignore_marker=on,fail_read=0x503@4",
         "Ending the earlier update... Sorv was not read again after its restart; going on."},
        {"irom,after=driver,fail_read=0x50D@3",
         "Ending the earlier update... its sink mode was not read again; going on."},
#ifndef _WIN32
        // i915 writes its own OUI as it sees the chip restart; every try of
        // the run's re-send (transfer 379) times out.
        {"linux:linux_connector=card0-DP-1:chip,linux_oui=on,linux_aux=write:timeout@379*40",
         "Sending TQA OUI again failed; going on."},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sim);
        const std::string sim = row.sim;
        const bool onLinux = sim.starts_with("linux:");
        const ProgramResult r = Update(onLinux ? "linux" : "sim", onLinux ? sim.substr(6) : sim);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(row.closing), std::string::npos) << r.out;
    }
}

// A failure the run went on past (the OUI read back, the look ahead at the
// sink mode register) is forgotten by the backend too: the real cause
// after it, a payload write to a chip that is gone, is the one named, on
// every backend. A failure that records nothing still names its step.
TEST_F(CliFailurePathsTest, TheErrorNamesTheRealCauseOnEveryBackend) {
    const char* vendors[] = {"sim",  "nvidia", "amd", "intel", "intel-igcl",
#ifndef _WIN32
                             "linux"
#endif
    };
    const char* tolerated[] = {"irom,fail_read=0x300", "irom,fail_read=0x50D@2"};
    for (const char* vendor : vendors) {
        for (const char* first : tolerated) {
            SCOPED_TRACE(std::string(vendor) + " " + first);
            const ProgramResult r = Update(vendor, std::string(first) + ",disconnect_after=100000");
            EXPECT_EQ(r.exitCode, 1);
            const std::string error = r.err.substr(0, r.err.find('\n'));
            EXPECT_NE(error.find("Write"), std::string::npos) << error;
            EXPECT_EQ(error.find("Read"), std::string::npos) << error;
        }
    }
    const ProgramResult oui = Update("sim", "irom,fail_write=0x300@1");
    EXPECT_EQ(oui.exitCode, 1);
    EXPECT_NE(oui.err.find(std::string(kCliName) + ": error: sim port 1: Sending TQA OUI failed!"),
              std::string::npos)
        << oui.err;
}

// A wrong --port is answered with the ports there are, on every verb.
TEST_F(CliFailurePathsTest, AWrongPortNamesThePortsThere) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"info", "--sim", "clock=virtual,ports=2", "--port", "9"},
         "no chip found on port '9'; the ports of sim: 1, 2"},
        {{"update", "--config", "s/Config.ini", "--no-history", "--sim", "clock=virtual", "--port",
          "9"},
         "no chip found on port '9'; the ports of sim: 1"},
#ifndef _WIN32
        {{"info", "--vendor", "linux", "--sim",
          "clock=virtual,linux_connector=card0-DP-1:chip,linux_connector=card0-DP-2:chip", "--port",
          "card0-DP-7"},
         "the ports of linux: 1 (card0-DP-1), 2 (card0-DP-2)"},
        {{"update", "--config", "s/Config.ini", "--no-history", "--vendor", "linux", "--sim",
          "clock=virtual,linux_connector=card0-DP-1:chip", "--port", "card0-DP-7"},
         "the ports of linux: 1 (card0-DP-1)"},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.front() + " " + row.args.back());
        const ProgramResult r = Run(row.args);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    }
}

// The run ends with 0x00 to the sink mode register, which restarts the
// chip: Verify reads it only after the same boot delay as any restart.
TEST_F(CliFailurePathsTest, VerifyWaitsForTheChipsRestart) {
    ASSERT_EQ(Run({"update", "--config", "s/Config.ini", "--no-history", "--sim", "clock=virtual",
                   "--trace", "t.jsonl"})
                  .exitCode,
              0);
    const auto records = test::AuxRecords(dir_.Read(L"t.jsonl"));
    double endedAt = -1;
    for (const auto& r : records) {
        if (r["kind"] == "native-write" && r["address"] == 0x50D && r["bytes"] == "00")
            endedAt = r["timeMs"];
    }
    ASSERT_GE(endedAt, 0);
    const auto verify = std::find_if(records.begin(), records.end(), [&](const auto& r) {
        return r["kind"] == "native-read" && r["timeMs"].template get<double>() > endedAt;
    });
    ASSERT_NE(verify, records.end());
    EXPECT_GE((*verify)["timeMs"].get<double>() - endedAt, 150.0);
}

// A failure signal that fails too is said, with what to do; the trace does
// not give it the earlier write's error as its own.
TEST_F(CliFailurePathsTest, AFailureSignalThatFailsIsSaid) {
    const ProgramResult r =
        Run({"update", "--config", "s/Config.ini", "--no-history", "--sim",
             "clock=virtual,fail_write=0x80000@3,fail_write=0x50E", "--trace", "t.jsonl"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("sim port 1: The failure signal could not be written: Sorv may still be "
                         "in update mode. Power-cycle the converter, then run the update again!"),
              std::string::npos)
        << r.err;
    const auto records = test::AuxRecords(dir_.Read(L"t.jsonl"));
    ASSERT_TRUE(test::EndsWithFailureSignal(records));
    const auto& last = records.back();
    EXPECT_NE(last["status"], 0);
    // Its text is said to be the earlier write's, which the backend holds.
    EXPECT_EQ(last["text"], "[held from an earlier transfer] NativeAuxWrite... failed! (NACK)");
}

// A run refused for an output file is no update: it leaves no record, as
// the manual says.
TEST_F(CliFailurePathsTest, ARefusedOutputFileLeavesNoRecord) {
    dir_.Write(L"notes.txt", "mine\n");
    for (const char* option : {"--trace", "--log"}) {
        SCOPED_TRACE(option);
        const ProgramResult r = Run({"update", "--config", "s/Config.ini", "--sim", "clock=virtual",
                                     "--history", "h.jsonl", option, "notes.txt"});
        EXPECT_EQ(r.exitCode, 5) << r.err;
        EXPECT_FALSE(dir_.Exists(L"h.jsonl"));
        EXPECT_EQ(dir_.Read(L"notes.txt"), "mine\n");
    }
}

// A file named with control characters is shown with them escaped: a name
// can neither end the error's line nor move the terminal's cursor.
TEST_F(CliFailurePathsTest, AFileNameIsShownEscaped) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    } rows[] = {
        {{"update", "--config", "s/Config.ini", "--no-history", "--sim", "clock=virtual", "--fw",
          "s/\x01\x1b[31mX"},
         4,
         "F/W file 's/\\x01\\x1B[31mX'"},
        {{"check", "--fw", "a\rb"}, 4, "a\\x0Db: Open FW file failed!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.says);
        const ProgramResult r = Run(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        EXPECT_NE((r.err + r.out).find(row.says), std::string::npos) << r.err << r.out;
        // Line ends are the platform's own; only the name's characters must not be raw.
        for (const char raw : {'\x01', '\x1b'})
            EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
    }
}

// A station where no chip answers lists none: an empty list, not a missing one.
TEST_F(CliFailurePathsTest, AStationWithoutChipsListsNone) {
    const ProgramResult r = Run({"scan", "--all", "--json", "--vendor", "nvidia", "--sim",
                                 "clock=virtual,nv_display=0:dp"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["chips"], nlohmann::json::array());
    EXPECT_EQ(doc["error"]["text"], "no chip found on this station");
}

// Options that contradict each other or repeat are refused with what to
// type instead, never silently resolved.
TEST_F(CliFailurePathsTest, ContradictionsAreRefusedWithTheFix) {
    // The knobs' own rows are cli_line_test's, read in process; here the
    // program's exit for them, and what only a run reaches.
    const struct {
        std::vector<std::string> args;
        std::string says;
    } rows[] = {
        {{"scan", "--sim", "ports=3,ports=2"}, "the knob 'ports' is given twice; give it once"},
        {{"update", "--config", "s/Config.ini", "--sim", "clock=virtual", "--history", "h.jsonl",
          "--no-history"},
         "--history names a file to record in, --no-history keeps no record"},
#ifndef _WIN32
        {{"scan", "--sim", "clock=virtual", "--port", "card0-DP-1"},
         "names a Linux connector, which only --vendor linux takes"},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.back());
        const ProgramResult r = Run(row.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    }
    // Faults add up: the same fault knob twice is two faults.
    EXPECT_EQ(Run({"scan", "--sim", "clock=virtual,fail_read=0x300@1,fail_read=0x300@2"}).exitCode,
              0);
}

// A mistyped command line is answered in the tool's words: what was wrong
// and what to type instead, never the parser's own wording or type labels.
TEST_F(CliFailurePathsTest, UsageErrorsSayWhatToTypeInstead) {
    // The words' rules are cli_line_test's, read in process; here what the
    // program makes of them: exit 2, the error line, words as the system
    // passes them, and no file made of a word an empty value would take.
    const std::string name = kCliName;
    // Windows takes a command line of at most 32767 characters.
#ifdef _WIN32
    constexpr size_t kLongWord = 20000;
#else
    constexpr size_t kLongWord = 100000;
#endif
    const struct {
        std::vector<std::string> args;
        std::string says;
    } rows[] = {
        {{"scan", "--bogus"},
         "unknown option --bogus ('" + name + " help scan' lists the options)"},
        {{"update", "--all", "--jobs", "0"}, "--jobs: 0 is out of range: give 1 to 64"},
        {{"scan", "--sim", "bogus=1"}, "--sim: unknown knob 'bogus' (see '" + name + " help sim')"},
        // Words far longer than any option are said, cut short.
        {{"scan", std::string(kLongWord, 'x')},
         "scan takes no argument '" + std::string(120, 'x') + "[... " + std::to_string(kLongWord) +
             " characters in all]'"},
        {{"scan", "--" + std::string(kLongWord, 'x')}, "unknown option --xxxxxxxx"},
        {{"update", "--" + std::string(kLongWord, 'x') + "=1"}, "unknown option --xxxxxxxx"},
        {{"-x"}, "unknown option -x ('" + name + " help' lists the options)"},
        // An empty value neither means the default nor takes the next word.
        {{"update", "--config", "s/Config.ini", "--log=", "--linkcheck"},
         "--log is given an empty value; type --log FILE (Log file), or leave --log out"},
        {{"update", "--history=", "--no-history"}, "--history is given an empty value"},
        {{"scan", "--log=", "-q"}, "--log is given an empty value"},
        // What the user typed is shown with its control characters escaped.
        {{"scan",
          "a\x01"
          "b\x1b"},
         "scan takes no argument 'a\\x01b\\x1B'"},
        {{"bogus\x07"}, "unknown verb 'bogus\\x07'"},
#ifndef _WIN32
        {{"scan", "--port\xff"}, "unknown option --port\\xFF"},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.says.substr(0, 200));
        const ProgramResult r = Run(row.args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(name + ": error: " + row.says), std::string::npos) << r.err;
        for (const char* parser : {"required but received", "not expected", " missing", "TEXT",
                                   "UINT", "NUMBER", "Could not convert", "allowed value"})
            EXPECT_EQ(r.err.find(parser), std::string::npos) << r.err;
    }
    // A refused empty value made no file of the word after it.
    for (const char* word : {"--linkcheck", "--no-history", "-q"})
        EXPECT_FALSE(dir_.Exists(FromUtf8(word))) << word;
}

#ifndef _WIN32
// A file that only looks empty by its size (a pseudo-file) is no history:
// neither shown nor appended to.
TEST_F(CliFailurePathsTest, PseudoFilesAreNoHistory) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"history", "--history", "/proc/self/environ"}, "is not a history of this tool"},
        {{"history", "--history", "/proc/self/environ", "--last", "3"},
         "is not a history of this tool"},
        {{"update", "--config", "s/Config.ini", "--sim", "clock=virtual", "--history",
          "/proc/self/comm"},
         "exists and is not a history of this tool"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.back());
        const ProgramResult r = Run(row.args);
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("PATH="), std::string::npos);
    }
    // A new empty file is still a history to start.
    dir_.Write(L"h.jsonl", "");
    EXPECT_EQ(Run({"update", "--config", "s/Config.ini", "--sim", "clock=virtual", "--history",
                   "h.jsonl", "-q"})
                  .exitCode,
              0);
}

// An event stream that cannot be written is said whatever the options; when
// it is stdout, the run fails as a closed stdout fails it.
TEST_F(CliFailurePathsTest, AFailingEventStreamIsSaid) {
    const std::string program = ToUtf8(test::SorvispPath());
    const std::string station = "'" + program +
                                "' update --all --config s/Config.ini --no-history "
                                "--sim clock=virtual,ports=3 --events - ";
    const struct {
        std::string shell;
        int exitCode;
    } rows[] = {
        {station + "> /dev/full", 5},
        // A pipe whose reader has gone.
        {"exec 3> >(true); wait $!; " + station + ">&3", 5},
        {station + "-q > /dev/full", 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shell);
        const ProgramResult r = test::RunProgram(L"/bin/bash", {"-c", row.shell}, dir_.Folder());
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        EXPECT_NE(r.err.find("--events: the event stream to standard output could not be "
                             "written whole"),
                  std::string::npos)
            << r.err;
    }
}
#endif

}  // namespace
}  // namespace sorv
