// The support report: what it finds on emulated stations, the cause it names
// when nothing is found, and that it changes neither chip nor log.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "tests/support/sample_folder.h"
#include "tests/support/trace_records.h"

namespace sorv {
namespace {

using test::ProgramResult;

// Runs the program against emulated stations and judges it by three things it leaves: the exit
// code, the report on stdout or in a file, and the trace in the sample folder. Diagnose builds the
// command line, and Written reduces a trace to the addresses written, so that two runs can be
// compared as sets.
class CliDiagnoseTest : public test::SampleFolderTest {
  protected:
    // The words in `extra` go after the fixed options, so a test can add `--json`, `--out` or a
    // port without repeating the config, vendor and station.
    ProgramResult Diagnose(const std::string& vendor, const std::string& sim,
                           std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"diagnose", "--config", "s/Config.ini", "--vendor", vendor,
                                      "--sim",    sim};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }
    // The addresses written, as a run of `verb` leaves them in its trace.
    std::set<uint32_t> Written(const std::string& trace) {
        // A set drops order and repeats: two writes to 0x300 count once. The comparison is thus
        // about which addresses are touched, not how often or with what bytes.
        std::set<uint32_t> written;
        for (const auto& r : test::AuxRecords(dir_.Read(FromUtf8(trace)))) {
            if (r["kind"] == "native-write") written.insert(r["address"].get<uint32_t>());
        }
        return written;
    }
};

TEST_F(CliDiagnoseTest, EachBackendsStationIsReportedWithItsChips) {
    const struct {
        const char* vendor;
        std::string sim;
        size_t chips;
        // The empty default equals the fallback read below for a chip without a `portName`, so
        // rows that leave it out also check that no connector name is reported.
        const char* portName = "";           // a Linux port's connector
        // Holds the option and its value as two words, added unchanged to both the diagnose and
        // the info command lines; an empty list adds nothing.
        std::vector<std::string> port = {};  // --port: that port alone is reported
    } cases[] = {
        {"sim", "clock=virtual,ports=3", 1, "", {"--port", "2"}},
        {"sim", "clock=virtual,ports=2,p2.mode=app", 2},
        {"nvidia", "clock=virtual,nv_display=0:dp+chip,nv_display=0:dp", 1},
        {"amd", "clock=virtual,amd_display=0:dp+chip,amd_display=0:dp+chip", 2},
        {"intel", "clock=virtual,mode=app", 1},
#ifndef _WIN32
        {"linux", "clock=virtual,linux_connector=card0-DP-1:off,linux_connector=card0-DP-2:chip", 1,
         "card0-DP-2"},
        {"linux",
         "clock=virtual,linux_connector=card0-DP-1:chip,linux_connector=card0-DP-2:chip",
         1,
         "card0-DP-2",
         {"--port", "card0-DP-2"}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vendor);
        std::vector<std::string> extra = {"--json", "--trace", "d.jsonl"};
        extra.insert(extra.end(), c.port.begin(), c.port.end());
        ProgramResult r = Diagnose(c.vendor, c.sim, extra);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["report"], "sorvisp-diagnose");
        EXPECT_EQ(doc["chipsFound"], c.chips);
        EXPECT_FALSE(doc.contains("likelyCause"));
        ASSERT_EQ(doc["backends"].size(), 1u);
        const auto& backend = doc["backends"][0];
        EXPECT_EQ(backend["name"], c.vendor);
        ASSERT_EQ(backend["chips"].size(), c.chips);
        for (const auto& chip : backend["chips"]) {
            EXPECT_EQ(chip["info"]["name"], "Sorv_5100") << chip.dump();
            EXPECT_EQ(chip.value("portName", ""), c.portName) << chip.dump();
            // The emptiness test must come first, as it guards `port[1]`. The connector row is
            // skipped here because its value is a name, not a port number; `portName` covers it.
            if (!c.port.empty() && c.port[1] == "2") {
                EXPECT_EQ(chip["port"], 2);
            }
        }
        EXPECT_TRUE(doc["settings"]["keys"].contains("FWFilePath"));
        // Nothing written that `info` on each of those chips would not write.
        std::set<uint32_t> byInfo;
        for (const auto& chip : backend["chips"]) {
            std::vector<std::string> info{"info",  "--config", "s/Config.ini", "--vendor", c.vendor,
                                          "--sim", c.sim,      "--trace",      "i.jsonl"};
            // With several chips, info is run once for each, picked by the port the report gave;
            // `dump()` turns the JSON number 2 into the word "2". Rows with their own `--port`
            // expect one chip, so the option is never given twice.
            if (c.chips > 1) info.insert(info.end(), {"--port", chip["port"].dump()});
            info.insert(info.end(), c.port.begin(), c.port.end());
            r = Run(info);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // Collected inside the loop because the next info run traces to the same file name.
            // The union over the chips is what diagnose, which visits them in one run, is measured
            // against.
            byInfo.merge(Written("i.jsonl"));
        }
        const auto byDiagnose = Written("d.jsonl");
        // An empty set is a subset of any other, so without this check a run that traced nothing
        // would pass the comparison below.
        EXPECT_FALSE(test::AuxRecords(dir_.Read(L"d.jsonl")).empty());  // traced
        // One-way on purpose: info may write addresses that diagnose does not. If info wrote
        // {0x300, 0x50D}, a diagnose that wrote {0x300} passes, while one that also wrote 0x80000
        // fails. `std::includes` needs sorted ranges, which `std::set` gives.
        EXPECT_TRUE(
            std::includes(byInfo.begin(), byInfo.end(), byDiagnose.begin(), byDiagnose.end()));
    }
}

// A chip left mid-update identifies as before; the report says what info says.
TEST_F(CliDiagnoseTest, AChipLeftMidUpdateIsShownSo) {
    ProgramResult r = Diagnose("sim", "clock=virtual,app,after=erase", {"--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Taken by value: the parsed document is a temporary that is gone after this statement, so a
    // reference into it would dangle.
    const auto chip = nlohmann::json::parse(r.out)["backends"][0]["chips"][0];
    // JSON has no hexadecimal, so the report carries the plain number 254; the text report checked
    // below prints the mode as hex.
    EXPECT_EQ(chip["unfinishedUpdate"]["sinkMode"], 0xFE);
    EXPECT_EQ(chip["unfinishedUpdate"]["state"], "F/W update mode (flash erase under way)");
    // A later stopping point than the erase: part of the payload is in, and the sink mode is 0xFC
    // instead of 0xFE. This run reads the text form, so both forms of the finding are covered.
    r = Diagnose("sim", "clock=virtual,app,after=payload:40%");
    EXPECT_NE(r.out.find("Unfinished update: an earlier run left Sorv in F/W update mode (flash "
                         "erased) (sink mode 0xFC)"),
              std::string::npos)
        << r.out;
    r = Diagnose("sim", "clock=virtual,app", {"--json"});
    EXPECT_TRUE(
        nlohmann::json::parse(r.out)["backends"][0]["chips"][0]["unfinishedUpdate"].is_null());
}

// Finding no chip gives exit code 3, yet the report is still printed in full on stdout with the
// cause in it. One row has both an unconnected connector and a chip whose device cannot be opened;
// there the missing access must be named.
TEST_F(CliDiagnoseTest, NoChipEndsWithTheLikelyCause) {
    const struct {
        const char* vendor;
        std::string sim;
        const char* cause;
    } cases[] = {
#ifndef _WIN32
        {"linux", "clock=virtual,linux_kernel=nodrm", "no DRM graphics driver"},
        {"linux", "clock=virtual,linux_connector=card0-DP-1:off",
         "no DisplayPort connector reads connected and none answered: plug the converter"},
        {"linux",
         "clock=virtual,linux_connector=card0-DP-1:off,linux_connector=card0-DP-2:chip,linux_fail="
         "open:EACCES",
         "no access to /dev/drm_dp_aux0 (root:root 0600): install the udev rule "
         "70-sorvisp.rules (the Debian package does) and add the user to group sorvisp (sudo "
         "usermod -aG sorvisp $USER, then log in again), or run as root"},
        // nouveau's AUX device outside the connector folder is checked too.
        {"linux",
         "clock=virtual,linux_driver=nouveau-6.1,linux_nodes=root:video:0660,linux_fail=open:"
         "EACCES",
         "no access to /dev/drm_dp_aux0 (root:video 0660): install the udev rule"},
        {"linux", "clock=virtual,branch_id=HUB", "the converter did not answer"},
#endif
        {"sim", "clock=virtual,branch_id=HUB", "did not answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sim);
        const ProgramResult r = Diagnose(c.vendor, c.sim);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        // The cause is searched from this position on, so the same words earlier in the report do
        // not count.
        const size_t at = r.out.find("Likely cause: ");
        // Must stop the test here: with `npos`, the `substr` in the next check's message would
        // throw.
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.cause, at), std::string::npos) << r.out.substr(at);
    }
}

TEST_F(CliDiagnoseTest, TheReportFileNeverTakesAnotherFileNorTheLog) {
    // The log gets content first, since clearing or appending to it would not show as clearly on a
    // missing file.
    dir_.Write(test::kDefaultLog, "Sorv AUX-ISP Tool v2.2\r\nan earlier run\r\n");
    const std::string log = dir_.Read(test::kDefaultLog);
    ProgramResult r = Diagnose("sim", "clock=virtual", {"--out", "report.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(dir_.Read(L"report.txt").starts_with("SorvISP diagnostic report\n"));
    // The report quotes the log's lines indented by two spaces, which tells the quotation from the
    // log itself.
    EXPECT_NE(dir_.Read(L"report.txt").find("  an earlier run"), std::string::npos);
    EXPECT_EQ(dir_.Read(test::kDefaultLog), log);  // read, never cleared
    // Its own earlier report is replaced; anything else is left alone.
    EXPECT_EQ(Diagnose("sim", "clock=virtual", {"--out", "report.txt", "--json"}).exitCode, 0);
    // The JSON report replaces a text one under the same name. Parsing the whole file succeeds
    // only if nothing of the old text is left before or after the new report.
    EXPECT_EQ(nlohmann::json::parse(dir_.Read(L"report.txt"))["report"], "sorvisp-diagnose");
    // Must exist before the loop, whose last round names it for both `--out` and `--trace`: the
    // clash has to be refused while the file is still empty.
    dir_.Write(L"t.jsonl", "");
    for (const std::string& other :
         {std::string("s/Config.ini"), ToUtf8(test::kDefaultLog), std::string("t.jsonl")}) {
        // Read anew in each round, so a file is compared with its own state just before the run
        // that names it as the report.
        const std::string before = dir_.Read(FromUtf8(other));
        r = Diagnose("sim", "clock=virtual", {"--out", other, "--trace", "t.jsonl"});
        EXPECT_EQ(r.exitCode, 5) << other;
        EXPECT_EQ(dir_.Read(FromUtf8(other)), before);
    }
}

}  // namespace
}  // namespace sorv
