#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "platform/native_path.h"
#include "platform/utf8.h"
#include "tests/support/run_program.h"
#include "tests/support/station_test.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace sorv {
namespace {

using test::ProgramResult;

// A log without its times and numbers, and without a single run's scan
// (between its header and its run header), which a station's chip log
// leaves to the station's own log.
std::string MaskedLog(std::string log) {
    log = std::regex_replace(log, std::regex("[0-9][0-9:. ]*[0-9]"), "N");
    const size_t scan = log.find("Graphics adapter initialization:");
    if (scan != std::string::npos) log.erase(scan, log.find("...\r\n", scan) + 5 - scan);
    return log;
}

// Whether the log holds every message, in order.
bool HoldsInOrder(const std::string& log, const std::vector<std::string>& messages) {
    size_t at = 0;
    for (const std::string& m : messages) {
        at = log.find(m, at);
        if (at == std::string::npos) return false;
        at += m.size();
    }
    return true;
}

// Each chip's log is a single run's log: the same header, messages, error
// line and verdict in the same line ends, only without the scan, which the
// station's own log holds with a line naming each chip's log and the table.
TEST_F(CliStationTest, EachChipsLogReadsAsASingleRunsLog) {
    for (const char* knobs : {"after=driver-hung", "mode=app", "fail_write=0x80000"}) {
        SCOPED_TRACE(knobs);
        ASSERT_EQ(Run({"update", "--config", "s/Config.ini", "--no-history", "--log", "single.log",
                       "--sim", std::string("clock=virtual,") + knobs})
                          .exitCode != 2,
                  true);
        ASSERT_EQ(Run({"update", "--all", "--config", "s/Config.ini", "--no-history", "--log",
                       "station.log", "--sim", std::string("clock=virtual,ports=2,p2.") + knobs})
                          .exitCode != 2,
                  true);
        const std::string chip = dir_.Read(L"station-sim-port2.log");
        EXPECT_NE(chip.find("Start Sorv ISP...\r\n"), std::string::npos) << chip;
        EXPECT_EQ(MaskedLog(chip), MaskedLog(dir_.Read(L"single.log")));
        EXPECT_EQ(std::regex_replace(chip, std::regex("\r\n"), "").find('\n'), std::string::npos)
            << "LF-only line";
        const std::string station = dir_.Read(L"station.log");
        EXPECT_NE(station.find("sim port 2: its run's log is station-sim-port2.log\r\n"),
                  std::string::npos)
            << station;
        EXPECT_EQ(station.find("Start Sorv ISP"), std::string::npos) << "runs' lines are apart";
        for (const wchar_t* log :
             {L"single.log", L"station.log", L"station-sim-port1.log", L"station-sim-port2.log"})
            std::filesystem::remove(FsPath(dir_.PathOf(log)));
    }
}

// A line controller follows the station from its event stream alone: each
// line one event, numbered in order; per chip its start, steps that end as
// they started, and its end, whose result is the JSON document's; the
// station's end carries the exit status.
TEST_F(CliStationTest, ALineControllerFollowsTheEventStream) {
    const struct {
        const char* sim;
        int exitCode;
    } rows[] = {
        {"clock=virtual,ports=2", 0},
        {"clock=virtual,ports=3,p2.fail_write=0x80000,p3.after=driver-hung", 1},
        {"ports=2,link=off,erase_ms=300,validate_ms=50,boot_ms=20,process_ms=10", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sim);
        const ProgramResult r = Run({"update", "--all", "--config", "s/Config.ini", "--sim",
                                     row.sim, "--no-history", "--json", "--events", "ev.jsonl"});
        ASSERT_EQ(r.exitCode, row.exitCode) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        const auto events = JsonLines(L"ev.jsonl");
        ASSERT_GE(events.size(), 2u);
        EXPECT_TRUE(dir_.Read(L"ev.jsonl").starts_with("{\"events\":\"sorvisp-events\""));
        EXPECT_EQ(events.front()["event"], "station-start");
        EXPECT_EQ(events.back()["event"], "station-end");
        EXPECT_EQ(events.back()["exit"], row.exitCode);
        EXPECT_EQ(events.back()["totals"], doc["totals"]);
        std::map<std::string, std::string> openStep, result, lastTime, firstStep;
        std::map<std::string, int> lastPercent, progress;
        for (size_t i = 0; i < events.size(); ++i) {
            const auto& e = events[i];
            EXPECT_EQ(e["seq"], i + 1);
            EXPECT_TRUE(e.contains("time"));
            const std::string kind = e["event"];
            if (kind.starts_with("station")) continue;
            const std::string port = e["port"];
            EXPECT_TRUE(e.contains("chip"));
            EXPECT_FALSE(result.contains(port)) << "an event after its chip's end: " << e.dump();
            // Each event carries the time of what it tells, on the chip's
            // clock: in order for a chip.
            const std::string time = e["time"];
            EXPECT_GE(time, lastTime[port]) << e.dump();
            lastTime[port] = time;
            // Every step that starts ends before the next one starts (some
            // only end: "...; going on.").
            if (kind == "step-start") {
                EXPECT_FALSE(openStep.contains(port)) << "still open: " << openStep[port];
                openStep[port] = e["step"];
                if (!firstStep.contains(port)) firstStep[port] = time;
            }
            if (kind == "step-end" && openStep.contains(port)) {
                EXPECT_EQ(e["step"], openStep[port]) << e.dump();
                openStep.erase(port);
            }
            if (kind == "progress") {
                EXPECT_GE(e["percent"].get<int>(), lastPercent[port]);
                lastPercent[port] = e["percent"];
                ++progress[port];
            }
            if (kind == "chip-end") {
                result[port] = e["result"];
                EXPECT_FALSE(openStep.contains(port)) << "left open: " << openStep[port];
                // Its steps took time before it ended, and its payload
                // was seen going, whatever the clock.
                if (e["result"] == "completed") {
                    EXPECT_LT(firstStep[port], time) << port;
                    EXPECT_GE(progress[port], 3) << port;
                    EXPECT_EQ(lastPercent[port], 100) << port;
                }
            }
        }
        ASSERT_EQ(result.size(), doc["chips"].size());
        for (const auto& chip : doc["chips"]) {
            const std::string port = "sim port " + std::to_string(chip["port"].get<int>());
            EXPECT_EQ(result[port], chip["result"]) << port;
        }
    }
    // Its rules: with --all only; stdout for - is the stream's alone; an
    // events file is new or an earlier one.
    EXPECT_EQ(
        Run({"update", "--config", "s/Config.ini", "--sim", "clock=virtual", "--events", "e.jsonl"})
            .exitCode,
        2);
    EXPECT_EQ(Run({"update", "--all", "--config", "s/Config.ini", "--sim", "clock=virtual",
                   "--events", "-", "--json"})
                  .exitCode,
              2);
    dir_.Write(L"notes.txt", "mine\n");
    EXPECT_EQ(Run({"update", "--all", "--config", "s/Config.ini", "--sim", "clock=virtual",
                   "--events", "notes.txt", "--no-history"})
                  .exitCode,
              5);
    EXPECT_EQ(dir_.Read(L"notes.txt"), "mine\n");
    const ProgramResult piped = Run({"update", "--all", "--config", "s/Config.ini", "--sim",
                                     "clock=virtual", "--events", "-", "--no-history"});
    EXPECT_EQ(piped.exitCode, 0);
    std::istringstream lines(piped.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(nlohmann::json::parse(line).contains("seq")) << line;
}

// Whatever the timing, each chip's log, its events and the JSON hold every
// message its run produced, in order: sixteen chips at once, repeated, each
// chip's log equal to a single run's; every step that closes in the log
// closes in the events.
TEST_F(CliStationTest, NoChipLosesItsLastMessages) {
    ASSERT_EQ(Run({"update", "--config", "s/Config.ini", "--no-history", "--log", "single.log",
                   "--sim", "clock=virtual"})
                  .exitCode,
              0);
    const std::string single = MaskedLog(dir_.Read(L"single.log"));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const ProgramResult r = Run({"update", "--all", "--config", "s/Config.ini", "--sim",
                                     "ports=16,clock=virtual", "--jobs", "16", "--no-history",
                                     "--log", "s.log", "--events", "ev.jsonl", "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        std::map<std::string, int> stepEnds, stepStarts;
        for (const auto& e : JsonLines(L"ev.jsonl")) {
            if (e["event"] == "step-end") ++stepEnds[e["port"]];
            if (e["event"] == "step-start") ++stepStarts[e["port"]];
        }
        for (const auto& chip : doc["chips"]) {
            const std::string port = "sim port " + std::to_string(chip["port"].get<int>());
            const std::string log = dir_.Read(FromUtf8(chip["log"].get<std::string>()));
            ASSERT_EQ(MaskedLog(log), single) << port;
            EXPECT_TRUE(HoldsInOrder(log, chip["messages"])) << port;
            // Driver upload, update mode, erase, payload and validation
            // each start and close.
            EXPECT_EQ(stepEnds[port], 5) << port;
            EXPECT_EQ(stepStarts[port], 5) << port;
        }
    }
}

// A station refused on the way leaves none of the files and folders it
// had made; one that finds no chip still opens and closes its stream.
TEST_F(CliStationTest, ARefusedStationLeavesNothingNew) {
    dir_.Write(L"st-sim-port2.log", "mine\n");
    ProgramResult r =
        Run({"update", "--all", "--config", "s/Config.ini", "--sim", "clock=virtual,ports=2",
             "--events", "ev.jsonl", "--trace", "tr", "--no-history", "--log", "st.log"});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    for (const wchar_t* made : {L"ev.jsonl", L"tr", L"st-sim-port1.log"})
        EXPECT_FALSE(std::filesystem::exists(FsPath(dir_.PathOf(made)))) << ToUtf8(made);
    EXPECT_EQ(dir_.Read(L"st-sim-port2.log"), "mine\n");

    r = Run({"update", "--all", "--config", "s/Config.ini", "--sim", "clock=virtual,branch_id=none",
             "--events", "ev.jsonl", "--no-history"});
    EXPECT_EQ(r.exitCode, 3);
    const auto events = JsonLines(L"ev.jsonl");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "station-start");
    EXPECT_EQ(events[1]["event"], "station-end");
    EXPECT_EQ(events[1]["exit"], 3);
}

#ifndef _WIN32
// A signal in the middle of the payload: each stopped chip's log still
// ends with the failed step and the advice, and so do its events; its end
// event's exit status is the one its trace ends with.
TEST_F(CliStationTest, AStoppedChipKeepsItsLastMessages) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const test::Running run = StationInPayload(
            2,
            {"--no-history", "--events", "ev.jsonl", "--trace", "tr", "--json", "--log", "st.log"},
            L"st-sim-port1.log");
        kill(run.pid, SIGTERM);
        const ProgramResult r = test::WaitFor(run);
        ASSERT_EQ(r.exitCode, 143) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        const auto events = JsonLines(L"ev.jsonl");
        for (const auto& chip : doc["chips"]) {
            const std::string port = "sim port " + std::to_string(chip["port"].get<int>());
            SCOPED_TRACE(port);
            const std::string log = dir_.Read(FromUtf8(chip["log"].get<std::string>()));
            if (chip["result"] == "failed") {
                EXPECT_NE(log.find("Sending F/W payload... failed!"), std::string::npos) << log;
                for (const auto& advice : chip["advice"])
                    EXPECT_NE(log.find(advice.get<std::string>()), std::string::npos) << log;
            }
            EXPECT_TRUE(HoldsInOrder(log, chip["messages"]));
            int ends = 0;
            for (const auto& e : events) {
                if (e.value("port", "") != port) continue;
                if (e["event"] == "step-end" && e["step"] == "Sending F/W payload") {
                    EXPECT_EQ(e["result"], chip["result"] == "failed" ? "failed" : "done");
                }
                if (e["event"] != "chip-end") continue;
                ++ends;
                const auto trace = JsonLines(
                    FromUtf8("tr/sim-port" + std::to_string(chip["port"].get<int>()) + ".jsonl"));
                ASSERT_FALSE(trace.empty());
                EXPECT_EQ(e["exit"], trace.back()["exit"]) << trace.back().dump();
                EXPECT_EQ(e["exit"], chip["result"] == "completed" ? 0 : 143);
            }
            EXPECT_EQ(ends, 1);
        }
        // The next round waits for its own payload in a new log.
        for (const wchar_t* f : {L"tr", L"st.log", L"st-sim-port1.log", L"st-sim-port2.log"})
            std::filesystem::remove_all(FsPath(dir_.PathOf(f)));
    }
}
#endif

}  // namespace
}  // namespace sorv

namespace sorv {
namespace {

// A chip of a station that fails says what a single run of it says: its
// advice in the chip-end event and below the table, and what an
// "Error (N)" line's number is on stderr.
TEST_F(CliStationTest, AFailedChipGetsASingleRunsAdviceAndHint) {
    const struct {
        const char* knobs;
        const char* said;  // in the advice, or on stderr
        bool advice;
    } cases[] = {
        {"mode=app,disconnect_after=70000", "Sorv's flash was erased", true},
        {"after=driver-hung,ignore_marker=on,stuck=0x50D:0xFC", "Power-cycle the converter", true},
        {"stuck=0x50D:0xFC", "(7 numbers the update's error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knobs);
        const std::string sim = std::string("clock=virtual,") + c.knobs;
        const ProgramResult single = Run({"update", "--config", "s/Config.ini", "--no-history",
                                          "--log", "single.log", "--sim", sim});
        ASSERT_EQ(single.exitCode, 1) << single.err;
        EXPECT_NE((single.out + single.err).find(c.said), std::string::npos)
            << single.out << single.err;
        const ProgramResult station =
            Run({"update", "--all", "--config", "s/Config.ini", "--no-history", "--log",
                 "station.log", "--events", "ev.jsonl", "--sim", sim});
        ASSERT_EQ(station.exitCode, 1) << station.err;
        EXPECT_NE((station.out + station.err).find(c.said), std::string::npos)
            << station.out << station.err;
        std::istringstream events(dir_.Read(L"ev.jsonl"));
        bool ended = false;
        for (std::string line; std::getline(events, line);) {
            const nlohmann::json e = nlohmann::json::parse(line);
            if (e["event"] != "chip-end") continue;
            ended = true;
            if (!c.advice) continue;
            ASSERT_FALSE(e["advice"].empty()) << line;
            EXPECT_NE(e["advice"].dump().find(c.said), std::string::npos) << line;
        }
        EXPECT_TRUE(ended);
    }
}

}  // namespace
}  // namespace sorv
