/*
 * Runs the command line program as a child process and judges a station run (update --all) from
 * its exit status, its stdout and stderr, and the log, event, history and trace files it leaves in
 * the fixture's folder. A test takes the common arguments from Station(sim), appends its own, and
 * passes them to Run; the JSON on stdout is then matched by position with the expected chips and
 * the history records. In the --sim string a knob with a pK. prefix is for chip K, counted from 1.
 * The tests that send signals first wait until the run is inside a payload.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "platform/native_path.h"
#include "platform/process_lock.h"
#include "platform/program_name.h"
#include "platform/utf8.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_folder.h"
#include "tests/support/station_test.h"
#include "tests/support/trace_records.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorv {
namespace {

using test::ProgramResult;

// Every chip the backend reaches, not only those the single-run selection
// would pick from: NVIDIA's displays by id, and Intel's device port and an
// LS-PCON port at once, each with a trace named as the table names it.
TEST_F(CliStationTest, EveryChipABackendReachesIsListedAndProgrammed) {
    // The trace file names are the expected chip list. A port number is written in hex there, so
    // intel_lspcon=13 has to come out as port0xD.
    const struct {
        const char* vendor;
        const char* sim;
        std::vector<std::string> traces;
    } rows[] = {
        {"intel",
         "clock=virtual,intel_device=0:dp+chip,intel_lspcon=13",
         {"intel-emulated-port0x1000.jsonl", "intel-emulated-port0xD.jsonl"}},
        {"nvidia",
         "clock=virtual,nv_display=0:dp+chip,nv_display=0:dp+chip",
         {"nvidia-emulated-port0x80061000.jsonl", "nvidia-emulated-port0x80061001.jsonl"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.vendor);
        auto args = Station(row.sim);
        args.insert(args.end(), {"--vendor", row.vendor, "--trace", "tr", "--json"});
        const ProgramResult r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        // The count is compared with the expected traces, so a chip too many fails as surely as
        // one that was missed. It is an ASSERT because the checks below would pass over an absent
        // chip in silence.
        ASSERT_EQ(doc["chips"].size(), row.traces.size()) << r.out;
        for (const auto& chip : doc["chips"])
            EXPECT_EQ(chip["result"], "completed");
        for (const std::string& trace : row.traces)
            EXPECT_FALSE(dir_.Read(L"tr/" + FromUtf8(trace)).empty()) << trace;
    }
}

// The station reads each chip as info does, CMDB included (with a link check
// too, once the link is known to carry it): the JSON, and so the history and
// the playbook, show the firmware the chip runs.
TEST_F(CliStationTest, EachChipIsReadAsInfoReadsIt) {
    // Knobs without a prefix hold for both ports here, which is why the summary that info gives
    // for port 2 can serve as the reference for every chip of the station.
    const std::string sim = "ports=2,app,clock=virtual,cmdb=1.05,cmdb_rev=2.3.4";
    const ProgramResult info = Run({"info", "--sim", sim, "--port", "2", "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const auto summary = nlohmann::json::parse(info.out)["chip"]["summary"];
    // Makes sure the reference holds the CMDB text at all. Without this, an info and a station
    // that both left CMDB out would agree with each other and the comparisons below would prove
    // nothing.
    ASSERT_NE(summary.get<std::string>().find("CMDB: v1.05 (Rev: 2.3.4)"), std::string::npos)
        << summary;
    // The empty string is the round without the option. It is left out of the arguments further
    // down, since pushing it would hand the program an empty argument.
    for (const char* linkCheck : {"", "--linkcheck"}) {
        SCOPED_TRACE(linkCheck);
        auto args = Station(sim);
        args.insert(args.end(), {"--json", "--history", "h.jsonl"});
        if (*linkCheck) args.push_back(linkCheck);
        const ProgramResult r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        for (const auto& chip : doc["chips"])
            EXPECT_EQ(chip["chipBefore"]["summary"], summary);
        // Both rounds name the same history file, so the last record is the one to look at for the
        // run that has just ended.
        EXPECT_EQ(JsonLines(L"h.jsonl").back()["chipBefore"]["summary"], summary);
    }
}

// A chip that went right has one form of "no error" wherever it is read:
// a single run's JSON, a station's, its events and the history.
TEST_F(CliStationTest, ACompletedChipsErrorIsNullEverywhere) {
    // The single run and the station name the same history file, so the loop over h.jsonl at the
    // end looks at the records under one rule, whichever kind of run wrote them.
    const ProgramResult single = Run({"update", "--config", "s/Config.ini", "--sim",
                                      "clock=virtual", "--json", "--history", "h.jsonl"});
    ASSERT_EQ(single.exitCode, 0) << single.err;
    EXPECT_TRUE(nlohmann::json::parse(single.out)["error"].is_null()) << single.out;
    // Port 2 already runs 2.1.7 in app mode, so --skip-current passes it over while port 1 is
    // programmed. Both ways of going right, completed and already current, are thereby held to a
    // null error.
    auto args = Station("ports=2,clock=virtual,p2.mode=app,p2.fw=2.1.7");
    args.insert(args.end(),
                {"--skip-current", "--json", "--events", "ev.jsonl", "--history", "h.jsonl"});
    const ProgramResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    // The key is looked for before it is read: a missing error is not the same as a null one, and
    // reading an absent key of a const JSON object is undefined in nlohmann::json.
    for (const auto& chip : doc["chips"])
        EXPECT_TRUE(chip.contains("error") && chip["error"].is_null()) << chip;
    for (const auto& e : JsonLines(L"ev.jsonl")) {
        if (e["event"] == "chip-end") {
            EXPECT_TRUE(e["error"].is_null()) << e;
        }
    }
    for (const auto& record : JsonLines(L"h.jsonl"))
        EXPECT_TRUE(record["error"].is_null()) << record;
}

// Knobs and set-ups that cannot mean what they say are refused with the
// reason before anything runs.
TEST_F(CliStationTest, KnobsThatCannotApplyAreRefused) {
    // Each row is a command line, its exit status and a piece of the reason on stderr. The first
    // asks for chip 3 of a station with ports=2, one past the range; the last ones describe the
    // same Intel uid or the same Linux connector twice, which is refused as a bad value.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } rows[] = {
        {{"scan", "--sim", "clock=virtual,ports=2,p3.mode=app"}, 2, "the simulator has no chip 3"},
        {{"scan", "--vendor", "nvidia", "--sim", "clock=virtual,p2.mode=app"},
         2,
         "the emulated nvidia driver has no chip 2"},
        {{"scan", "--sim", "p1.clock=virtual"}, 2, "clock is the whole run's knob"},
        {{"scan", "--sim", "ports=2,p1.ports=3"}, 2, "ports is the whole run's knob"},
        {{"scan", "--sim", "p1.p2.mode=app"}, 2, "a pK. knob cannot hold another"},
        {{"scan", "--sim", "p1.nv_gpus=2"}, 2, "nv_gpus describes the emulated driver"},
        {{"scan", "--vendor", "intel", "--sim",
          "clock=virtual,intel_device=0:dp+uid=4096+chip,intel_device=0:dp+uid=4096+chip"},
         2,
         "bad value"},
#ifndef _WIN32
        {{"scan", "--vendor", "linux", "--sim",
          "clock=virtual,linux_connector=card0-DP-1:chip,linux_connector=card0-DP-1:aux=3"},
         2,
         "bad value"},
#endif
    };
    for (const auto& row : rows) {
        // In every row the --sim string is the last argument, so it is what names the row in a
        // failure message.
        SCOPED_TRACE(row.args.back());
        const ProgramResult r = Run(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    }
    // With --verbose, a station that finds no chip shows its scan once.
    const ProgramResult r = Run({"update", "--all", "-v", "--config", "s/Config.ini", "--sim",
                                 "clock=virtual,branch_id=HUB"});
    EXPECT_EQ(r.exitCode, 3);
    // The second search starts one character after the first header's start, so it cannot find the
    // same header again and any hit is a repeated scan.
    const size_t first = r.out.find("Graphics adapter initialization");
    EXPECT_EQ(r.out.find("Graphics adapter initialization", first + 1), std::string::npos) << r.out;
}

// What one chip of a case must show. The entries stand in the order of the JSON's chips, which is
// also the order of the history records. An empty portName stands for a chip whose JSON has no
// such key.
struct ChipExpectation {
    const char* result;
    bool wrote;  // the chip saw a write
    // A Linux port's connector, which outlives its number across hotplugs.
    const char* portName = "";
};

TEST_F(CliStationTest, EveryChipGetsItsOwnRunRecordAndTrace) {
    // The exit status sums up the chips: 0 when each is completed or already current, 1 when one
    // failed, 7 when one is not verified. In the second case both chips run 2.1.7 in app mode, but
    // port 1 was left at 40% of a payload, so it is programmed again and only port 2 is skipped.
    // In the Linux case p3 is the third connector listed, although only two chips are reached, as
    // DP-2 is off.
    const struct {
        const char* name;
        std::string sim;
        std::vector<std::string> extra;
        int exitCode;
        std::vector<ChipExpectation> chips;
    } cases[] = {
        {"mixed with one failing mid-payload",
         "ports=4,clock=virtual,p1.mode=app,p1.fw=2.1.7,p2.mode=app,p3.disconnect_after=300000",
         {"--skip-current"},
         1,
         {{"already current", false}, {"completed", true}, {"failed", true}, {"completed", true}}},
        {"a chip left mid-update is never skipped as current",
         "ports=2,clock=virtual,mode=app,fw=2.1.7,p1.after=payload:40%",
         {"--skip-current"},
         0,
         {{"completed", true}, {"already current", false}}},
        {"a current chip is programmed unless skipped",
         "ports=2,clock=virtual,p1.mode=app,p1.fw=2.1.7",
         {},
         0,
         {{"completed", true}, {"completed", true}}},
        {"side by side",
         "ports=4,clock=virtual",
         {"--jobs", "4"},
         0,
         {{"completed", true}, {"completed", true}, {"completed", true}, {"completed", true}}},
        {"a chip that then runs another firmware",
         "ports=2,clock=virtual,p2.restart_fw=1.0.0",
         {},
         7,
         {{"completed", true}, {"not verified", true}}},
        {"two GPUs, the second chip lost mid-payload",
         "clock=virtual,nv_gpus=2,nv_display=0:dp+chip,nv_display=1:dp+chip,"
         "p2.disconnect_after=300000",
         {"--vendor", "nvidia"},
         1,
         {{"completed", true}, {"failed", true}}},
        {"two AMD displays",
         "clock=virtual,amd_display=0:dp+chip,amd_display=0:hdmi,amd_display=0:dp+chip",
         {"--vendor", "amd"},
         0,
         {{"completed", true}, {"completed", true}}},
        {"two Intel devices",
         "clock=virtual,intel_device=0:dp+chip,intel_device=0:dp+chip,p1.mode=app,p1.fw=2.1.7",
         {"--vendor", "intel", "--skip-current"},
         0,
         {{"already current", false}, {"completed", true}}},
#ifndef _WIN32
        {"the Linux kernel's connectors",
         "clock=virtual,linux_connector=card0-DP-1:chip,linux_connector=card0-DP-2:off,"
         "linux_connector=card0-DP-3:chip,p3.mode=app",
         {"--vendor", "linux"},
         0,
         {{"completed", true, "card0-DP-1"}, {"completed", true, "card0-DP-3"}}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index in the array names its history file, h-0.jsonl for the first, so the
        // record count below is of this case alone. The subtraction needs c to be a reference into
        // cases; a copy would have an unrelated address.
        const std::wstring history = L"h-" + std::to_wstring(&c - cases) + L".jsonl";
        auto args = Station(c.sim);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {"--trace", "tr", "--history", ToUtf8(history), "--json"});
        const ProgramResult r = Run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        // The sizes here and of the history are asserted, not just expected, because the loop
        // below indexes the JSON, the records and the expectations with the same i.
        ASSERT_EQ(doc["chips"].size(), c.chips.size()) << r.out;
        EXPECT_EQ(doc["totals"]["chips"], c.chips.size());
        const auto records = JsonLines(history);
        ASSERT_EQ(records.size(), c.chips.size());
        // Equal ports at the same index mean that the history follows the JSON's order, in the
        // case with --jobs 4 as well, whichever chip ends first.
        for (size_t i = 0; i < c.chips.size(); ++i) {
            const auto& chip = doc["chips"][i];
            EXPECT_EQ(chip["result"], c.chips[i].result) << chip.dump();
            EXPECT_EQ(chip.value("portName", ""), c.chips[i].portName) << chip.dump();
            EXPECT_EQ(records[i]["result"], c.chips[i].result);
            EXPECT_EQ(records[i]["port"], chip["port"]);
            // The trace's path is taken from the chip's JSON, since file names differ from one
            // backend to another. If the trace has no AUX record, last stays null; reading a key
            // of it then gives null, so the checks on a failed chip fail instead of throwing.
            bool wrote = false;
            nlohmann::json last;
            for (const auto& t :
                 test::AuxRecords(dir_.Read(FromUtf8(chip["trace"].get<std::string>())))) {
                // Once true it stays true, while last is replaced on each turn and so ends as the
                // final record.
                wrote = wrote || t["kind"] == "native-write";
                last = t;
            }
            EXPECT_EQ(wrote, c.chips[i].wrote) << chip["trace"];
            // The std::string makes this a comparison of text; two const char pointers would be
            // compared by address.
            if (c.chips[i].result == std::string("failed")) {
                EXPECT_EQ(last["address"], 0x50E);  // the failure signal, last
                EXPECT_EQ(last["bytes"], "55");
            }
        }
    }
}

TEST_F(CliStationTest, WhatCannotBeDoneIsSaid) {
    // The test process itself plays the other run. It holds the sim backend's lock file while the
    // child starts, so the child finds it taken and leaves with 6.
    ProcessLock other;
    std::wstring problem;
    ASSERT_EQ(other.Acquire(dir_.PathOf(L"sorvisp-sim.lock"), true, ProcessLock::Target::LockFile,
                            problem),
              ProcessLock::Result::Held);
    // The holder's description is put in the lock file for the child to quote. The message shows
    // it in brackets without the line end that is written here.
    ASSERT_TRUE(other.Rewrite("sorvisp update, pid 4242\n"));
    ProgramResult r = Run(Station("ports=2,clock=virtual"));
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_NE(r.err.find("the sim backend is in use by another run (sorvisp update, pid 4242)"),
              std::string::npos)
        << r.err;
    // Given back by hand because the object lives until the test ends, and the runs below use the
    // sim backend too.
    other.Release();

    // A plain file under the name that a case below gives to --trace, which with --all has to be a
    // folder.
    dir_.Write(L"t.jsonl", "");
    // Exit 2 is for arguments that do not fit together, 5 for a file or folder that cannot be
    // used, and 3 for a station without a chip. Chips count from 1, so p0. is not taken as a
    // prefix and the whole of p0.mode is reported as an unknown knob. With --trace s, port 2's
    // trace would be s/sim-port2.jsonl, the very path given as the history.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"update", "--config", "s/Config.ini", "--sim", "clock=virtual", "--skip-current"},
         2,
         "--skip-current, --jobs and --events go with --all"},
        {{"update", "--all", "--port", "2", "--sim", "ports=2,clock=virtual"},
         2,
         "it takes no --port"},
        {{"update", "--all", "--config", "s/Config.ini", "--sim", "clock=virtual", "--trace",
          "t.jsonl"},
         5,
         "is not a folder"},
        {{"update", "--all", "--config", "s/Config.ini", "--sim", "clock=virtual,branch_id=HUB"},
         3,
         "no chip found on this station"},
        {{"update", "--all", "--sim", "p0.mode=app"}, 2, "unknown knob 'p0.mode'"},
        // The history in a chip's trace, neither of them made yet.
        {{"update", "--all", "--config", "s/Config.ini", "--sim", "ports=2,clock=virtual",
          "--trace", "s", "--history", "s/sim-port2.jsonl"},
         5,
         "is also an input or another output"},
        // The same in the current folder, named two ways.
        {{"update", "--all", "--config", "s/Config.ini", "--sim", "clock=virtual", "--trace", ".",
          "--history", "sim-port1.jsonl"},
         5,
         "is also an input or another output"},
    };
    for (const auto& c : cases) {
        r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
#ifndef _WIN32
    // A port's trace that is a link to the settings is never written.
    const std::string settings = dir_.Read(L"s/Config.ini");
    // The folder is made by hand so that a link can be put where port 1's trace would go. mkdir
    // fails on a folder that exists, so this also shows that none of the refused runs above left a
    // tr behind.
    ASSERT_EQ(mkdir(NativePathBytes(dir_.PathOf(L"tr")).c_str(), 0755), 0);
    // A relative link target is resolved from the link's own folder, so from tr the path
    // ../s/Config.ini leads to the settings.
    ASSERT_EQ(
        symlink("../s/Config.ini", NativePathBytes(dir_.PathOf(L"tr/sim-port1.jsonl")).c_str()), 0);
    r = Run(
        {"update", "--all", "--config", "s/Config.ini", "--sim", "clock=virtual", "--trace", "tr"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("is also an input"), std::string::npos) << r.err;
    // Compared with the text read before the run: the refusal has to come before the file is
    // opened for writing, as opening it with truncation would already have emptied it.
    EXPECT_EQ(dir_.Read(L"s/Config.ini"), settings);
    // A link to a file that does not exist is never followed into making it.
    ASSERT_EQ(unlink(NativePathBytes(dir_.PathOf(L"tr/sim-port1.jsonl")).c_str()), 0);
    // The link for port 1 is gone by now, otherwise the run would be refused for that one. This
    // link is for port 2, hence ports=2 in the run below.
    ASSERT_EQ(symlink("../made-elsewhere.txt",
                      NativePathBytes(dir_.PathOf(L"tr/sim-port2.jsonl")).c_str()),
              0);
    r = Run({"update", "--all", "--config", "s/Config.ini", "--sim", "ports=2,clock=virtual",
             "--trace", "tr", "--no-history"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("is a link to a file that does not exist"), std::string::npos) << r.err;
    // Opening a path for creation follows a dangling link and makes its target, so the absence of
    // this file shows that the link was noticed beforehand.
    EXPECT_FALSE(std::filesystem::exists(FsPath(dir_.PathOf(L"made-elsewhere.txt"))));
#endif
}

// What the table cuts is said below it, whole, with the run's closing
// advice; every failure reaches stderr, with -q and with --json too, and a
// single run's as well; the JSON has each chip's messages and advice.
TEST_F(CliStationTest, EveryChipsErrorAndAdviceReachTheUser) {
    // Both texts are matched word for word against stdout and the JSON, so a change to the
    // program's wording has to be made here as well.
    constexpr char kPowerCycle[] =
        "Power-cycle the converter, then run the update again in iROM mode!";
    constexpr char kErased[] =
        "Sorv's flash was erased: the next update may find it in iROM "
        "mode and need the ISP driver!";
    // A null error means that the failure's text is not checked, only that there is one. A null
    // advice is stricter: the chip's advice in the JSON must then be empty.
    const struct {
        const char* sim;
        const char* error;  // port 2's; port 1 completes
        const char* advice;
    } rows[] = {
        {"clock=virtual,ports=2,p2.fail_write=0x80000",
         "Gfx Error: NativeAuxWrite... failed! (NACK)", nullptr},
        {"clock=virtual,ports=2,p2.after=driver-hung", nullptr, kPowerCycle},
        {"clock=virtual,ports=2,p2.mode=app,p2.after=validated,p2.fail_write=0x80000", nullptr,
         kErased},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sim);
        ProgramResult r = Run({"update", "--all", "--config", "s/Config.ini", "--sim", row.sim,
                               "--no-history", "--log", "l.log"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // Carriage returns are dropped from stdout only. The log further down is read as it
        // stands, because its line ends are themselves checked.
        std::erase(r.out, '\r');
        // Everything before the table's heading is cut off, so a message printed while the chips
        // ran cannot satisfy the checks on what is said below the table.
        const size_t table = r.out.find("Port ");
        ASSERT_NE(table, std::string::npos) << r.out;
        const std::string below = r.out.substr(table);
        // The character after the port tells the two forms apart: a blank follows it in a table
        // row, a colon in a line below the table. Port 1 must have the first and not the second.
        EXPECT_NE(below.find("sim port 1 "), std::string::npos);
        EXPECT_EQ(below.find("sim port 1: "), std::string::npos) << "port 1 completed";
        EXPECT_NE(below.find("\nsim port 2: failed: "), std::string::npos) << below;
        if (row.error) {
            EXPECT_NE(below.find(std::string("sim port 2: failed: ") + row.error),
                      std::string::npos)
                << below;
        }
        if (row.advice) {
            EXPECT_NE(below.find(std::string("sim port 2: ") + row.advice), std::string::npos)
                << below;
        }
        EXPECT_NE(r.err.find(std::string(kCliName) + ": error: sim port 2: "), std::string::npos)
            << r.err;
        // The log's summary in its own line ends.
        const std::string log = dir_.Read(L"l.log");
        EXPECT_NE(log.find("sim port 2: failed: "), std::string::npos);
        // In a line ended with CR LF the word is followed by the carriage return, so this search
        // hits only where a bare line feed comes straight after it.
        EXPECT_EQ(log.find("Verified\n"), std::string::npos) << "LF-only line in the log";
        // The next row logs under the same name and has to be judged by its own text alone.
        std::filesystem::remove(FsPath(dir_.PathOf(L"l.log")));

        // The same station again with -q: stdout must be empty, yet the failure still has to be
        // told on stderr.
        r = Run({"update", "--all", "--config", "s/Config.ini", "--sim", row.sim, "--no-history",
                 "-q"});
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(std::string(kCliName) + ": error: sim port 2: "), std::string::npos)
            << r.err;

        r = Run({"update", "--all", "--config", "s/Config.ini", "--sim", row.sim, "--no-history",
                 "--json"});
        EXPECT_NE(r.err.find(std::string(kCliName) + ": error: sim port 2: "), std::string::npos)
            << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        // Index 1 is port 2, the one with the fault; port 1 at index 0 completes and must carry no
        // advice.
        const auto& failed = doc["chips"][1];
        EXPECT_EQ(failed["result"], "failed");
        const std::string messages = failed["messages"].dump();
        // The quote after the dots is the end of the JSON string. A message kept with its line end
        // would show the escaped characters before the quote and not match.
        EXPECT_NE(messages.find("Start Sorv ISP...\""), std::string::npos) << messages;
        EXPECT_EQ(failed["advice"].size(), row.advice ? 1u : 0u) << failed.dump();
        if (row.advice) {
            EXPECT_EQ(failed["advice"][0], row.advice);
        }
        EXPECT_TRUE(doc["chips"][0]["advice"].empty());
    }
    // A knob without a prefix reaches the only chip of a single run. Its error line names the port
    // in the same form as a station's does.
    const ProgramResult single = Run({"update", "--config", "s/Config.ini", "--sim",
                                      "clock=virtual,fail_write=0x80000", "--no-history", "-q"});
    EXPECT_EQ(single.exitCode, 1);
    EXPECT_NE(single.err.find(std::string(kCliName) +
                              ": error: sim port 1: Gfx Error: NativeAuxWrite... failed! (NACK)"),
              std::string::npos)
        << single.err;
}

#ifndef _WIN32
// A stop in the middle: the running chip is told the update failed, the
// others are never started, and every chip has its record.
TEST_F(CliStationTest, StopInTheMiddle) {
    // With one job only port 1 can be under way when the signal comes, so ports 2 and 3 have to
    // end as not started.
    const test::Running run =
        StationInPayload(3, {"--jobs", "1", "--trace", "tr", "--history", "h.jsonl"});
    kill(run.pid, SIGTERM);
    ProgramResult r = test::WaitFor(run);
    // 143 is 128 plus 15, the number of SIGTERM, the usual status for a program ended by that
    // signal.
    EXPECT_EQ(r.exitCode, 143) << r.err;
    const auto records = JsonLines(L"h.jsonl");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["result"], "failed");
    EXPECT_EQ(records[0]["error"]["code"], 8);  // interrupted
    EXPECT_EQ(records[1]["result"], "not started");
    EXPECT_EQ(records[2]["result"], "not started");
    // The stopped chip's last AUX record is the same failure signal that a chip with a failed
    // update gets: 55 at 0x50E. So the stop must let the running chip finish that write before the
    // program leaves.
    const auto trace = test::AuxRecords(dir_.Read(L"tr/sim-port1.jsonl"));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back()["address"], 0x50E);
    EXPECT_EQ(trace.back()["bytes"], "55");
    EXPECT_TRUE(test::AuxRecords(dir_.Read(L"tr/sim-port2.jsonl")).empty());  // never touched
}

// --jobs on the vendor libraries' paths: their emulations overlap two
// chips, as the event stream shows (the second starts before the first
// ends), and both complete.
TEST_F(CliStationTest, JobsOverlapChipsOnEveryVendorPath) {
    // On the virtual clock every pause is instant; the two runs share its time line.
    constexpr char kQuick[] = "clock=virtual,";
    // Each row describes exactly two chips, to match --jobs 2; the order checked below counts on
    // both being started at once.
    const struct {
        const char* vendor;
        const char* chips;
    } rows[] = {
        {"nvidia", "nv_display=0:dp+chip,nv_display=0:dp+chip"},
        {"amd", "amd_display=0:dp+chip,amd_display=0:dp+chip"},
        {"intel", "intel_device=0:dp+chip,intel_lspcon=13"},
        {"intel-igcl", "igcl_output=0:dp+chip,igcl_output=0:dp+chip+id=0x200"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.vendor);
        const ProgramResult r = Run({"update", "--all", "--config", "s/Config.ini", "--vendor",
                                     row.vendor, "--sim", std::string(kQuick) + row.chips, "--jobs",
                                     "2", "--no-history", "--events", "ev.jsonl", "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        ASSERT_EQ(doc["chips"].size(), 2u);
        // Only starts and ends are kept, without their ports, since either chip may be first. Two
        // chips one after the other would give start, end, start, end, and fail.
        std::vector<std::string> order;
        for (const auto& e : JsonLines(L"ev.jsonl")) {
            if (e["event"] == "chip-start" || e["event"] == "chip-end")
                order.push_back(e["event"].get<std::string>());
        }
        EXPECT_EQ(order,
                  (std::vector<std::string>{"chip-start", "chip-start", "chip-end", "chip-end"}));
    }
}

// Traces are written as the chips run: each ends with its chip's end
// record, and a station killed outright leaves its own traces, not the
// earlier station's.
TEST_F(CliStationTest, TracesAreWrittenAsTheChipsRun) {
    // Returns the whole last record, not just its kind, so the comparisons below also fail on an
    // extra field. It parses each line and throws on a cut one, so it is used only for the station
    // that ended by itself.
    const auto lastKind = [&](const std::wstring& file) {
        std::istringstream in(dir_.Read(file));
        nlohmann::json last;
        for (std::string line; std::getline(in, line);)
            last = nlohmann::json::parse(line);
        return last;
    };
    // The station exits with 1 because port 2 fails, but each trace ends with its own chip's
    // status: 0 for port 1 and 1 for port 2.
    ASSERT_EQ(Run({"update", "--all", "--config", "s/Config.ini", "--sim",
                   "clock=virtual,ports=2,p2.fail_write=0x80000", "--trace", "tr", "--no-history"})
                  .exitCode,
              1);
    EXPECT_EQ(lastKind(L"tr/sim-port1.jsonl"), (nlohmann::json{{"kind", "end"}, {"exit", 0}}));
    EXPECT_EQ(lastKind(L"tr/sim-port2.jsonl"), (nlohmann::json{{"kind", "end"}, {"exit", 1}}));
    // Kept now because the next station writes its traces under the same names.
    const std::string earlier = dir_.Read(L"tr/sim-port2.jsonl");

    // The log has a new name, so what is waited for in killed-sim-port1.log and
    // killed-sim-port2.log can only come from this run.
    const test::Running run = StationInPayload(
        2, {"--trace", "tr", "--no-history", "--log", "killed.log"}, L"killed-sim-port1.log");
    // Both chips under way, their first records written.
    ASSERT_TRUE(
        test::WaitForText(dir_.PathOf(L"killed-sim-port2.log"), "Sending F/W payload... started"));
    // Waited for after the log, because this trace's name was used by the earlier station too, and
    // its text alone would not tell whose record it is.
    ASSERT_TRUE(test::WaitForText(dir_.PathOf(L"tr/sim-port2.jsonl"), "\"native-write\""));
    // SIGKILL cannot be caught, so the program has no chance to add anything: what the traces hold
    // is what was written while the chips ran. The wait that follows makes sure the process is
    // gone before the files are read; its exit status does not matter here.
    kill(run.pid, SIGKILL);
    test::WaitFor(run);
    for (const wchar_t* file : {L"tr/sim-port1.jsonl", L"tr/sim-port2.jsonl"}) {
        const std::string trace = dir_.Read(file);
        EXPECT_NE(trace, earlier);
        EXPECT_EQ(trace.find("\"end\""), std::string::npos) << "a killed run has no end record";
        // Its last line may be cut: only whole lines are looked at.
        EXPECT_NE(trace.find("\"kind\":\"native-write\""), std::string::npos) << ToUtf8(file);
    }
}

// The first Ctrl-C only warns, so the running chip completes; but the
// station starts no further chip, and says so in its exit status.
TEST_F(CliStationTest, AFirstCtrlCStartsNoFurtherChip) {
    // One job keeps port 2 waiting while port 1 is in its payload, so there is still a chip left
    // to hold back when the signal arrives.
    const test::Running run =
        StationInPayload(2, {"--jobs", "1", "--history", "h.jsonl", "--json"});
    // Sent once only, as a second one would ask for more than the warning.
    kill(run.pid, SIGINT);
    ProgramResult r = test::WaitFor(run);
    // 130 is 128 plus 2, the number of SIGINT. It is returned although the chip that was running
    // completed, since the station as a whole did not.
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("press Ctrl-C again"), std::string::npos) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["chips"][0]["result"], "completed");
    EXPECT_EQ(doc["chips"][1]["result"], "not started");
    // A chip that was held back is reported on stderr like a failed one, with its port and the
    // reason, so it is seen without reading the JSON.
    EXPECT_NE(r.err.find(std::string(kCliName) +
                         ": error: sim port 2: stopped before this chip was started"),
              std::string::npos)
        << r.err;
}
#endif

}  // namespace
}  // namespace sorv
