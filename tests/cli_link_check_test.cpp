#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_folder.h"
#include "tests/support/station_test.h"
#include "tests/support/trace_records.h"

namespace sorv {
namespace {

using test::ProgramResult;

class CliLinkCheckTest : public test::SampleFolderTest {
  protected:
    // Whether a trace holds anything but reads.
    bool Wrote(const std::wstring& trace) {
        for (const auto& record : test::AuxRecords(dir_.Read(trace))) {
            if (!record["kind"].get<std::string>().ends_with("-read")) return true;
        }
        return false;
    }
};

// Every backend path under each condition of a link: the verdict and its
// reason, the exit status, reads only; and update --linkcheck refusing a poor
// link before it writes anything, going on over the others.
TEST_F(CliLinkCheckTest, EveryPathJudgesItsLinkAndAPoorOneRefusesTheUpdate) {
    const struct {
        const char* vendor;
        const char* knobs;
        const char* verdict;
        const char* reason;  // a regular expression
    } rows[] = {
        {"sim", "", "good", "200 reads, none failed; median 0.20 ms, 1.0 × a good link's time"},
        {"nvidia", "", "good", "200 reads, none failed; median 1.2 ms, 1.0 × a good link's time"},
        {"amd", "", "good", "none failed"},
        {"intel", "", "good", "none failed"},
        {"intel-igcl", "", "good", "none failed"},
        {"linux", "", "good", "none failed"},
        // 1 % of the reads NAKed, in each backend's own words.
        {"sim", "fail_read=0%100", "poor", "^1 of 200 reads failed with NACK$"},
        {"nvidia", "nv_reply=1%100", "poor", "^2 of 200 reads failed with code 0x1$"},
        {"amd", "amd_packet=5%100", "poor", "^2 of 200 reads failed with status 5$"},
        {"intel", "intel_status=71%100", "poor", "^2 of 200 reads failed with AUX timeout$"},
        {"intel-igcl", "igcl_aux=0x48000017%100", "poor",
         "^2 of 200 reads failed with 0x48000017 I2C/AUX transfer failed$"},
        {"linux", "linux_fail=read:EIO%100", "poor", "^2 of 200 reads failed with EIO$"},
        // The kernel tries a NAKed read again: only time shows it.
        {"linux", "linux_aux=read:nak%100", "good", "none failed"},
        // A DEFER storm: the backends' 5 ms wait after each deferral.
        {"nvidia", "defer=0x500%5:2", "good", "none failed"},
        {"nvidia", "defer=0x500%5:3", "poor", "^16 of 200 reads failed with code 0x2$"},
        {"intel", "defer=0x500%4:3", "marginal", "^99th percentile .* × a good link's time$"},
        {"sim", "defer=0%2:7", "good", "none failed"},
        // Timeouts the driver waits out and tries again.
        {"linux", "linux_aux=read:timeout%20", "marginal",
         "^99th percentile 20 ms, [0-9]+ × a good link's time$"},
        {"linux", "linux_aux=read:timeout%20,linux_driver=i915-6.1", "marginal",
         "^99th percentile"},
        // Slow, and jittery.
        {"sim", "latency=1500", "marginal", "^median 1.7 ms, 7.[0-9] × a good link's time$"},
        {"amd", "latency=1500", "marginal", "^median 1.7 ms"},
        {"sim", "latency=0:6000:3", "marginal",
         "^99th percentile [56].[0-9] ms, 2[0-9] × a good link's time$"},
    };
    for (const auto& row : rows) {
#ifdef _WIN32
        if (std::string(row.vendor) == "linux") continue;
#endif
        const std::string sim = std::string("app,clock=virtual,") + row.knobs;
        SCOPED_TRACE(std::string(row.vendor) + " " + sim);
        const std::wstring trace = L"t-" + std::to_wstring(&row - rows) + L".jsonl";
        const ProgramResult r = Run({"linkcheck", "--config", "s/Config.ini", "--vendor",
                                     row.vendor, "--sim", sim, "--json", "--trace", ToUtf8(trace)});
        const bool poor = std::string(row.verdict) == "poor";
        EXPECT_EQ(r.exitCode, poor ? 3 : 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        ASSERT_EQ(doc["chips"].size(), 1u) << r.out;
        const auto& link = doc["chips"][0]["link"];
        EXPECT_EQ(link["verdict"], row.verdict);
        EXPECT_TRUE(std::regex_search(link["reason"].get<std::string>(), std::regex(row.reason)))
            << link["reason"];
        EXPECT_EQ(link["reads"], 200);
        EXPECT_TRUE(link["prediction"].is_object()) << link;
        EXPECT_FALSE(Wrote(trace));

        const std::wstring updateTrace = L"u-" + trace;
        const ProgramResult u =
            Run({"update", "--linkcheck", "--config", "s/Config.ini", "--vendor", row.vendor,
                 "--sim", sim, "--json", "--no-history", "--trace", ToUtf8(updateTrace)});
        const auto update = nlohmann::json::parse(u.out);
        EXPECT_EQ(update["linkCheck"]["verdict"], row.verdict);
        if (poor) {
            EXPECT_EQ(u.exitCode, 3) << u.err;
            EXPECT_EQ(update["result"], "not started");
            EXPECT_NE(u.err.find("link check: poor: "), std::string::npos) << u.err;
            EXPECT_FALSE(Wrote(updateTrace));
        } else {
            EXPECT_EQ(u.exitCode, 0) << u.err;
            EXPECT_EQ(update["result"], "completed");
        }
    }
}

// The settings' LinkCheck is 0 or 1; any other value is said with what to
// write, never read as either, so a poor link is never programmed unasked.
TEST_F(CliLinkCheckTest, TheSettingsLinkCheckIsReadOrRefused) {
    const struct {
        const char* value;
        int exitCode;
        const char* says;
    } rows[] = {
        {"1", 3, "link check: poor: "},
        {" 1 ", 3, "link check: poor: "},
        {"yes", 2, "LinkCheck=yes is not understood: write LinkCheck=1 to check each chip's link"},
        {"true", 2, "LinkCheck=true is not understood"},
        {"2", 2, "LinkCheck=2 is not understood"},
        {"1x", 2, "LinkCheck=1x is not understood"},
        {"01", 2, "LinkCheck=01 is not understood"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        dir_.Write(L"s/lc.ini", std::string("[Firmware Update]\r\nDriverFilePath=SorvISP_driver.bin"
                                            "\r\nFWFilePath=SorvISP_fw.bin\r\nLinkCheck=") +
                                    row.value + "\r\n");
        const ProgramResult r = Run({"update", "--config", "s/lc.ini", "--no-history", "--sim",
                                     "app,clock=virtual,fail_read=0%50"});
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        if (row.exitCode == 2) {
            EXPECT_NE(r.err.find("settings file '"), std::string::npos);
        }
        EXPECT_EQ(r.out.find("ISP completed!"), std::string::npos) << r.out;
    }
}

// Without an image set there is nothing to predict, and the report says why;
// a chip in iROM mode needs the driver for it.
TEST_F(CliLinkCheckTest, APredictionNeedsTheImages) {
    ProgramResult r = Run({"linkcheck", "--vendor", "sim", "--sim", "app,clock=virtual"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Predicted update time: none (no F/W file: give --fw or FWFilePath"),
              std::string::npos)
        << r.out;
    r = Run({"linkcheck", "--vendor", "sim", "--sim", "irom,clock=virtual", "--fw",
             "s/SorvISP_fw.bin"});
    EXPECT_NE(r.out.find("Predicted update time: none (no ISP driver for a chip in iROM mode)"),
              std::string::npos)
        << r.out;
    r = Run({"linkcheck", "--vendor", "sim", "--sim", "irom,clock=virtual,latency=300", "--fw",
             "s/SorvISP_fw.bin", "--driver", "s/SorvISP_driver.bin", "--reads", "20"});
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("Link check: 20 reads .*\nLatency: .*\nVerdict: good: 20 reads.*\n"
                          "Predicted update time: [0-9.]+ s on this link, [0-9.]+ s on a good one "
                          "\\(\\+[0-9.]+ s, [0-9]+ %\\)\n")))
        << r.out;
    EXPECT_EQ(Run({"linkcheck", "--reads", "0", "--sim", "app"}).exitCode, 2);
}

// A station asked to check: the chip whose link is poor is not started,
// with the reason in the table, the JSON, the events and the history; the
// others are updated.
TEST_F(CliStationTest, AChipOverAPoorLinkIsNotStartedAndTheOthersGoOn) {
    const ProgramResult r = Run({"update", "--all", "--linkcheck", "--config", "s/Config.ini",
                                 "--sim", "ports=3,app,clock=virtual,p2.fail_read=0%50", "--json",
                                 "--events", "ev.jsonl", "--history", "h.jsonl", "--trace", "tr"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["chips"].size(), 3u);
    const std::string reason = "link check: poor: 2 of 200 reads failed with NACK";
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& chip = doc["chips"][i];
        EXPECT_EQ(chip["linkCheck"]["verdict"], i == 1 ? "poor" : "good");
        EXPECT_EQ(chip["result"], i == 1 ? "not started" : "completed");
    }
    EXPECT_EQ(doc["chips"][1]["error"]["text"].get<std::string>().rfind(reason, 0), 0u);
    EXPECT_TRUE(test::AuxRecords(dir_.Read(L"tr/sim-port2.jsonl")).size() > 0);
    for (const auto& record : test::AuxRecords(dir_.Read(L"tr/sim-port2.jsonl")))
        EXPECT_EQ(record["kind"], "native-read");
    EXPECT_NE(r.err.find("sim port 2: " + reason), std::string::npos) << r.err;

    // The events: each chip's linkcheck step, and the refused chip's end.
    std::vector<std::string> steps;
    for (const auto& e : JsonLines(L"ev.jsonl")) {
        if (e["event"] == "step-end" && e["step"] == "linkcheck")
            steps.push_back(e["port"].get<std::string>() + " " + e["result"].get<std::string>());
        if (e["event"] == "chip-end" && e["port"] == "sim port 2") {
            EXPECT_EQ(e["result"], "not started");
            EXPECT_EQ(e["error"], doc["chips"][1]["error"]["text"]);
            EXPECT_EQ(e["exit"], 3);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"sim port 1 done", "sim port 2 failed",
                                               "sim port 3 done"}));
    // The history keeps each check's figures with its chip.
    const auto records = JsonLines(L"h.jsonl");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1]["linkCheck"]["failed"], 2);
    EXPECT_EQ(records[0]["linkCheck"]["latencyUs"]["median"], 204.0);
}

// Three AMD chips on the virtual clock, and one's prediction checked alone.
constexpr const char* kThreeAmdChips =
    "amd_display=0:dp+chip,amd_display=0:dp+chip,amd_display=0:dp+chip,app,clock=virtual";
class AmdStationTest : public CliStationTest {
  protected:
    nlohmann::json AlonePrediction() {
        const ProgramResult alone = Run({"linkcheck", "--vendor", "amd", "--sim", kThreeAmdChips,
                                         "--port", "0", "--config", "s/Config.ini", "--json"});
        EXPECT_EQ(alone.exitCode, 0) << alone.err;
        if (alone.exitCode != 0) return {};
        return nlohmann::json::parse(alone.out)["chips"][0]["link"]["prediction"];
    }
};

// Chips behind one vendor library check their links in turn, a chip left
// current not waited for, and each prediction counts the links beside it:
// the fast chip's waits behind the slow one's transactions.
TEST_F(AmdStationTest, ChipsOnOneLibraryPredictWithTheLinksBesideThem) {
    const std::string displays = kThreeAmdChips;
    const nlohmann::json single = AlonePrediction();
    ASSERT_FALSE(single.is_null());
    const ProgramResult r =
        Run({"update", "--all", "--linkcheck", "--jobs", "3", "--skip-current", "--vendor", "amd",
             "--sim", displays + ",p2.latency=500,p3.fw=2.1.7", "--config", "s/Config.ini",
             "--json", "--no-history"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto chips = nlohmann::json::parse(r.out)["chips"];
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[2]["result"], "already current");
    EXPECT_FALSE(chips[2].contains("linkCheck"));
    const auto fast = chips[0]["linkCheck"]["prediction"];
    const auto slow = chips[1]["linkCheck"]["prediction"];
    EXPECT_EQ(chips[0]["linkCheck"]["verdict"], "good");
    EXPECT_EQ(fast["modelSeconds"], single["modelSeconds"]);
    EXPECT_EQ(fast["transactions"], single["transactions"]);
    const double slowLink = slow["seconds"].get<double>() - slow["modelSeconds"].get<double>();
    EXPECT_GT(slowLink, 10);
    EXPECT_GT(fast["seconds"].get<double>(), single["seconds"].get<double>() + 0.5 * slowLink);
}

// With --jobs below the chips, a chip started once another has ended joins
// the lock beside a run already under way: its prediction counts that run
// from where it is, and a `prediction` event brings the running chip's up to
// date, never a chip's that started with the others. On the virtual clock
// the chips share one time line, so how far the running chip had gone, and
// whether it is still running once the newcomer has predicted, follow the
// threads; the figures themselves are SharedLockTest's.
TEST_F(AmdStationTest, AChipStartedLaterPredictsBesideTheRunUnderWay) {
    const std::string displays = kThreeAmdChips;
    const nlohmann::json single = AlonePrediction();
    ASSERT_FALSE(single.is_null());
    // The first chip's poor link ends it at its check; the slow second runs
    // on, and the third starts beside it.
    const ProgramResult r =
        Run({"update", "--all", "--linkcheck", "--jobs", "2", "--vendor", "amd", "--sim",
             displays + ",p1.fail_read=0%50,p2.latency=500", "--config", "s/Config.ini", "--json",
             "--no-history", "--events", "ev.jsonl"});
    ASSERT_EQ(r.exitCode, 3) << r.err;
    const auto chips = nlohmann::json::parse(r.out)["chips"];
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0]["result"], "not started");
    EXPECT_EQ(chips[1]["result"], "completed");
    EXPECT_EQ(chips[2]["result"], "completed");
    const auto slow = chips[1]["linkCheck"]["prediction"];
    const auto late = chips[2]["linkCheck"]["prediction"];
    EXPECT_EQ(late["modelSeconds"], single["modelSeconds"]);
    EXPECT_GE(late["seconds"].get<double>(), single["seconds"].get<double>());
    EXPECT_GT(slow["seconds"].get<double>(), single["seconds"].get<double>() + 10);

    // In the events: the third starts after the first has ended and the
    // second has checked; only the second's prediction is brought up to
    // date, after the third started and before the second's end, no shorter.
    std::map<std::string, uint64_t> seq;
    std::vector<nlohmann::json> newer;
    for (const auto& e : JsonLines(L"ev.jsonl")) {
        if (!e.contains("portNumber")) continue;
        const std::string port = std::to_string(e["portNumber"].get<int>());
        const uint64_t at = e["seq"].get<uint64_t>();
        if (e["event"] == "prediction") newer.push_back(e);
        if (e["event"] == "step-end" && e["step"] == "linkcheck") seq["checked " + port] = at;
        seq.try_emplace(e["event"].get<std::string>() + " " + port, at);
    }
    ASSERT_TRUE(seq.contains("chip-start 2") && seq.contains("checked 1"));
    EXPECT_GT(seq["chip-start 2"], seq["chip-end 0"]);
    EXPECT_GT(seq["chip-start 2"], seq["checked 1"]);
    EXPECT_LE(newer.size(), 1u);
    for (const auto& e : newer) {
        EXPECT_EQ(e["portNumber"], 1);
        EXPECT_GT(e["seq"].get<uint64_t>(), seq["chip-start 2"]);
        EXPECT_LT(e["seq"].get<uint64_t>(), seq["chip-end 1"]);
        EXPECT_GE(e["seconds"].get<double>(), slow["seconds"].get<double>() - 0.01);
    }
}

// Each check is recorded with its chip and port, as an update is, and the
// history lists it with its verdict's reason.
TEST_F(CliLinkCheckTest, EachCheckIsRecordedWithItsChipAndPort) {
    ASSERT_EQ(Run({"linkcheck", "--all", "--sim", "ports=2,app,clock=virtual,p2.fail_read=0%50",
                   "--history", "h.jsonl"})
                  .exitCode,
              3);
    const ProgramResult h = Run({"history", "--history", "h.jsonl", "--json"});
    const auto records = nlohmann::json::parse(h.out)["updates"];
    ASSERT_EQ(records.size(), 2u) << h.out;
    EXPECT_EQ(records[1]["verb"], "linkcheck");
    EXPECT_EQ(records[1]["port"], 2);
    EXPECT_EQ(records[1]["result"], "link poor");
    EXPECT_EQ(records[1]["chipBefore"]["name"], "Sorv_5100");
    EXPECT_EQ(records[1]["linkCheck"]["failed"], 2);
    EXPECT_EQ(records[0]["linkCheck"]["latencyUs"]["p99"], 236.0);
    EXPECT_TRUE(std::regex_search(Run({"history", "--history", "h.jsonl"}).out,
                                  std::regex("link poor +sim port 2 +Sorv_5100 1.002.003 +"
                                             "2 of 200 reads failed with NACK")));
    EXPECT_EQ(Run({"linkcheck", "--sim", "app", "--history", "h.jsonl", "--no-history"}).exitCode,
              2);
}

// A station's chips wait for the erase as the settings ask, as a single run
// does: a chip that proposes no erase time gets FlashEraseTime, not 2 s.
TEST_F(CliStationTest, EveryChipWaitsTheSettingsEraseTime) {
    dir_.Write(L"s/Config.ini", dir_.Read(L"s/Config.ini") + "FlashEraseTime=6000\n");
    const ProgramResult r =
        Run({"update", "--all", "--config", "s/Config.ini", "--sim",
             "ports=2,app,clock=virtual,erase_hint_ms=0", "--json", "--no-history"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // "[hh:mm:ss.mmm] Erasing flash... started", then "... done!".
    const auto secondsOf = [](const std::string& line) {
        return std::stoi(line.substr(1, 2)) * 3600 + std::stoi(line.substr(4, 2)) * 60 +
               std::stod(line.substr(7, 6));
    };
    const auto doc = nlohmann::json::parse(r.out);
    for (const auto& chip : doc["chips"]) {
        double started = -1, done = -1;
        for (const auto& m : chip["messages"]) {
            const std::string line = m.get<std::string>();
            if (line.ends_with("Erasing flash... started")) started = secondsOf(line);
            if (line.ends_with("Erasing flash... done!")) done = secondsOf(line);
        }
        ASSERT_GE(started, 0) << chip["messages"];
        EXPECT_GE(done - started, 6.0) << chip["messages"];
    }
}

}  // namespace
}  // namespace sorv
