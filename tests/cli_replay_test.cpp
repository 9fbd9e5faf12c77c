// Replay of recorded traces: the golden runs, and what a replay says when the
// run leaves the recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/native_path.h"
#include "platform/utf8.h"
#include "tests/support/sample_folder.h"
#include "tests/support/trace_records.h"

namespace sorv {
namespace {

using test::ProgramResult;

class CliReplayTest : public test::SampleFolderTest {
  protected:
    // Takes a path relative to the test's folder or an absolute one. The settings are the ones the
    // tests here record with, so a difference comes from the trace and not from other images.
    ProgramResult Replay(const std::string& trace) {
        return Run({"update", "--config", "s/Config.ini", "--replay", trace, "--no-history"});
    }
    // The entry at index i is line i + 1 of the file. A last line without a line end is returned
    // like any other, so this cannot tell a cut file from a whole one.
    std::vector<std::string> Lines(const std::wstring& file) {
        std::istringstream in(dir_.Read(file));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Each line gets its line end, the last one too, so a file written from fewer lines is short
    // but has no broken line. The test of a killed run builds its text by hand for that reason.
    void WriteLines(const std::wstring& file, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        dir_.Write(file, text);
    }
};

#ifndef _WIN32
// Every recorded run in tests/traces replays through today's engine and
// backends with the same traffic and the same exit status. A trace from the
// field is added by dropping it there (gzip'd if large).
// SORV_GOLDEN_TRACES (names, comma-separated) replays only those: the
// sanitizer builds take one trace of each mode and ending, as the vendors'
// traces hold the same records through the same replay backend.
TEST_F(CliReplayTest, GoldenTracesReplayToTheSameEnd) {
    const std::filesystem::path folder = SORV_TRACES_DIR;
    const char* only = std::getenv("SORV_GOLDEN_TRACES");
    const std::string chosen = only ? "," + std::string(only) + "," : "";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".jsonl") && !name.ends_with(".jsonl.gz")) continue;
        if (only && chosen.find("," + name + ",") == std::string::npos) continue;
        SCOPED_TRACE(name);
        ++seen;
        const std::string plain = "golden.jsonl";
        const std::string target = ToUtf8(dir_.PathOf(FromUtf8(plain)));
        const std::string copy = (name.ends_with(".gz") ? "gzip -dc '" : "cat '") +
                                 entry.path().string() + "' > '" + target + "'";
        ASSERT_EQ(std::system(copy.c_str()), 0);
        const auto lines = Lines(FromUtf8(plain));
        ASSERT_FALSE(lines.empty());
        const auto end = nlohmann::json::parse(lines.back());
        ASSERT_EQ(end["kind"], "end") << "a golden trace ends with how its run ended";
        // Replayed as it is stored, gzip'd or not.
        const ProgramResult r = Replay(entry.path().string());
        EXPECT_EQ(r.exitCode, end["exit"].get<int>()) << r.err;
        EXPECT_NE(r.out.find("Replay: every record served"), std::string::npos) << r.err;
    }
    if (only)
        EXPECT_EQ(seen, std::count(chosen.begin(), chosen.end(), ',') - 1) << "not found: " << only;
    else
        EXPECT_GE(seen, 12);
}
#endif

// Records two runs and replays them unchanged, then damages the first recording in several ways.
// Status 1 belongs to traces that are accepted and then left by the run, status 2 to input refused
// before a run starts.
TEST_F(CliReplayTest, ARecordedRunReplaysAndADifferentOneIsNamed) {
    ASSERT_EQ(Run({"update", "--config", "s/Config.ini", "--sim", "clock=virtual", "--trace",
                   "t.jsonl", "--no-history", "-q"})
                  .exitCode,
              0);
    ProgramResult r = Replay("t.jsonl");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(test::kVerifiedEnd), std::string::npos) << r.out;
    // A run that first ends the update an earlier run left replays as well.
    ASSERT_EQ(
        Run({"update", "--config", "s/Config.ini", "--sim", "clock=virtual,app,after=payload:40%",
             "--trace", "after.jsonl", "--no-history", "-q"})
            .exitCode,
        0);
    const ProgramResult after = Replay("after.jsonl");
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_NE(after.out.find("Ending the earlier update... done!"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find(test::kVerifiedEnd), std::string::npos) << after.out;

    const auto lines = Lines(L"t.jsonl");
    // The 500th payload piece, one byte changed.
    size_t changed = 0;
    for (size_t i = 0, pieces = 0; i < lines.size() && changed == 0; ++i) {
        // The counter stands last in the condition, so it goes up only for lines that are writes
        // of 16 bytes; the 500th such line is taken.
        if (lines[i].find("\"native-write\"") != std::string::npos &&
            lines[i].find("\"length\":16") != std::string::npos && ++pieces == 500)
            changed = i;
    }
    ASSERT_NE(changed, 0u);
    auto edited = lines;
    auto record = nlohmann::json::parse(edited[changed]);
    std::string bytes = record["bytes"];
    // The new digit differs from the old one and is still hexadecimal: "3a" becomes "fa" and "f0"
    // becomes "00". The record stays well formed, so the replay fails on the traffic and not on
    // reading the file.
    bytes[0] = bytes[0] == 'f' ? '0' : 'f';
    record["bytes"] = bytes;
    edited[changed] = record.dump();
    WriteLines(L"changed.jsonl", edited);
    const std::string line = "line " + std::to_string(changed + 1) + " records native-write";

    // The recording has to be longer than 20000 lines for this range to be valid. The count
    // includes the header and comes back in the expected message.
    const std::vector<std::string> truncated(lines.begin(), lines.begin() + 20000);
    WriteLines(L"truncated.jsonl", truncated);
    // Only the header is left out; all records are intact, so the refusal can come from nothing
    // but the missing first line.
    WriteLines(L"old.jsonl", std::vector<std::string>(lines.begin() + 1, lines.end()));

    const struct {
        const char* trace;
        int exitCode;
        std::string says;
    } cases[] = {
        {"changed.jsonl", 1, line},
        {"truncated.jsonl", 1, "the trace ends at line 20000; the run asked"},
        {"old.jsonl", 2, "line 1 is not a trace header"},
        {"s/Config.ini", 2, "line 1 is not a trace header"},
        {"missing.jsonl", 2, "--replay: 'missing.jsonl'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace);
        r = Replay(c.trace);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Only these rows got as far as a run, so only they can show its failure and the signal
        // sent after it.
        if (c.exitCode == 1) {
            // Failed as any run fails: the chip was told.
            EXPECT_NE(r.out.find("ISP failed!"), std::string::npos) << r.out;
            EXPECT_NE(r.err.find("the failure signal was sent after it"), std::string::npos);
        }
    }
    // The replay backend cannot be picked by name without a trace, and a trace cannot be combined
    // with a simulated chip.
    EXPECT_EQ(Run({"update", "--vendor", "replay"}).exitCode, 2);
    EXPECT_EQ(Run({"update", "--replay", "t.jsonl", "--sim", "clock=virtual"}).exitCode, 2);
}

// A run that ends otherwise than the recorded one is a difference too, even
// when every request matched.
TEST_F(CliReplayTest, TheRecordedEndMustBeMet) {
    ASSERT_EQ(Run({"update", "--config", "s/Config.ini", "--sim", "clock=virtual", "--trace",
                   "t.jsonl", "--no-history", "-q"})
                  .exitCode,
              0);
    auto lines = Lines(L"t.jsonl");
    // The requests stay as recorded and the last line alone is replaced, so the status is the one
    // thing that can differ.
    lines.back() = R"({"kind":"end","exit":7})";
    WriteLines(L"t.jsonl", lines);
    const ProgramResult r = Replay("t.jsonl");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("the recorded run ended with exit status 7, this one with 0"),
              std::string::npos)
        << r.err;
}

// A run that departs from its recording fails as a replay, exit 1, and
// says where, whatever the run made of the replay's errors; the failure
// signal is spoken of only after a run that wrote to the chip.
TEST_F(CliReplayTest, ADepartureIsExitOneAndSaysWhere) {
    ASSERT_EQ(Run({"linkcheck", "--config", "s/Config.ini", "--sim", "app,clock=virtual", "--trace",
                   "l.jsonl", "--no-history", "-q"})
                  .exitCode,
              0);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"linkcheck", "--reads", "300"},
         "Replay: the run left the recording: the trace ends at line"},
        {{"update"}, "Replay: the run left the recording: line "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0]);
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--config", "s/Config.ini", "--vendor", "replay", "--replay",
                                 "l.jsonl", "--no-history"});
        const ProgramResult r = Run(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("failure signal"), std::string::npos) << r.err;
    }
    // The same trace asked as recorded is served whole.
    const ProgramResult same = Run({"linkcheck", "--config", "s/Config.ini", "--vendor", "replay",
                                    "--replay", "l.jsonl", "--no-history"});
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_NE(same.out.find("Replay: every record served"), std::string::npos) << same.out;
}

// Inputs a replay meets: numbers a field cannot hold, a killed run's last
// line, a header alone, another port, two replays at once.
TEST_F(CliReplayTest, HostileTracesAreRefusedOrServedAsFarAsTheyGo) {
    ASSERT_EQ(Run({"update", "--config", "s/Config.ini", "--sim", "clock=virtual", "--trace",
                   "t.jsonl", "--no-history", "-q"})
                  .exitCode,
              0);
    const auto lines = Lines(L"t.jsonl");
    size_t write = 0;
    for (size_t i = 0; i < lines.size() && write == 0; ++i) {
        if (lines[i].find("\"native-write\"") != std::string::npos) write = i;
    }
    ASSERT_NE(write, 0u);
    const std::string at = "line " + std::to_string(write + 1) + " is not a trace record";
    const auto withField = [&](const char* field, const nlohmann::json& value) {
        auto edited = lines;
        auto record = nlohmann::json::parse(edited[write]);
        record[field] = value;
        edited[write] = record.dump();
        return edited;
    };
    WriteLines(L"huge.jsonl", withField("address", 1e20));
    WriteLines(L"negative.jsonl", withField("address", -1));
    WriteLines(L"wide.jsonl", withField("length", 2147483648u));
    WriteLines(L"fraction.jsonl", withField("address", 1283.7));
    WriteLines(L"header.jsonl", {lines[0]});
    // An end record that says no exit status, or none at all.
    auto ended = lines;
    ended.back() = R"({"kind":"end","exit":"x"})";
    WriteLines(L"badend.jsonl", ended);
    ended.back() = R"({"kind":"end"})";
    WriteLines(L"noexit.jsonl", ended);
    ended.pop_back();
    WriteLines(L"noend.jsonl", ended);
    // A killed run: its last line is cut short, its end never written.
    auto killed = std::vector<std::string>(lines.begin(), lines.begin() + 3000);
    std::string text;
    for (const std::string& l : killed)
        text += l + "\n";
    text += lines[3000].substr(0, 20);
    dir_.Write(L"killed.jsonl", text);

    const struct {
        std::vector<std::string> extra;
        const char* trace;
        int exitCode;
        std::string says;
    } rows[] = {
        {{}, "huge.jsonl", 2, at},
        {{}, "negative.jsonl", 2, at},
        {{}, "wide.jsonl", 2, at},
        {{}, "fraction.jsonl", 2, at},
        {{}, "header.jsonl", 2, "holds no records to replay"},
        {{}, "killed.jsonl", 1, "the trace ends early: line 3001 is cut short"},
        {{}, "badend.jsonl", 1, "is an end record without an exit status"},
        {{}, "noexit.jsonl", 1, "is an end record without an exit status"},
        {{}, "noend.jsonl", 1, "the trace has no end record, so how the recorded run ended"},
        {{"--port", "7"}, "t.jsonl", 2, "was recorded on port 1; --port 7 is another port"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.trace);
        std::vector<std::string> args{"update",   "--config", "s/Config.ini",
                                      "--replay", row.trace,  "--no-history"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const ProgramResult r = Run(args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(Replay("noend.jsonl").out.find("every record served"), std::string::npos);

#ifndef _WIN32
    // gzip'd traces are read, up to a cap on what they unpack to.
    ASSERT_EQ(std::system(("gzip -c '" + ToUtf8(dir_.PathOf(L"t.jsonl")) + "' > '" +
                           ToUtf8(dir_.PathOf(L"t.jsonl.gz")) + "'")
                              .c_str()),
              0);
    EXPECT_EQ(Replay("t.jsonl.gz").exitCode, 0);
    // The cap is the text of the largest update the tool can make (a 64 MiB
    // F/W image); a trace that says it is larger is refused before it is
    // read: a plain one by its size, a gzip'd one by its trailer.
    const std::string tooMuch = "holds more than 738525184 bytes of text";
    const std::string zeros = ToUtf8(dir_.PathOf(L"zeros.gz"));
    ASSERT_EQ(std::system(("head -c 740000000 /dev/zero | gzip -1 > '" + zeros + "'").c_str()), 0);
    ASSERT_EQ(
        std::system(("cp '" + zeros + "' '" + ToUtf8(dir_.PathOf(L"bomb.jsonl.gz")) + "'").c_str()),
        0);
    ProgramResult r = Replay("bomb.jsonl.gz");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(tooMuch), std::string::npos) << r.err;
    dir_.Write(L"sparse.jsonl", "");
    ASSERT_EQ(truncate(NativePathBytes(dir_.PathOf(L"sparse.jsonl")).c_str(), 738525185), 0);
    r = Replay("sparse.jsonl");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(tooMuch), std::string::npos) << r.err;
    // One whose last member says little stops at the cap as it unpacks.
    ASSERT_EQ(std::system(("cat '" + zeros + "' '" + ToUtf8(dir_.PathOf(L"t.jsonl.gz")) + "' > '" +
                           ToUtf8(dir_.PathOf(L"members.jsonl.gz")) + "'")
                              .c_str()),
              0);
    r = Replay("members.jsonl.gz");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(tooMuch), std::string::npos) << r.err;
    // Several gzip members are one trace, read whole.
    const std::string whole = dir_.Read(L"t.jsonl");
    const size_t half = whole.find('\n', whole.size() / 2) + 1;
    dir_.Write(L"first.jsonl", whole.substr(0, half));
    dir_.Write(L"second.jsonl", whole.substr(half));
    ASSERT_EQ(std::system(("cd '" + ToUtf8(dir_.Folder()) +
                           "' && { gzip -c first.jsonl; gzip -c second.jsonl; } > multi.jsonl.gz")
                              .c_str()),
              0);
    const ProgramResult multi = Replay("multi.jsonl.gz");
    EXPECT_EQ(multi.exitCode, 0) << multi.err;
    EXPECT_NE(multi.out.find("every record served"), std::string::npos) << multi.out;
    dir_.Write(L"damaged.jsonl.gz", dir_.Read(L"t.jsonl.gz").substr(0, 200));
    r = Replay("damaged.jsonl.gz");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("is a damaged gzip file"), std::string::npos) << r.err;

    // A replay opens no device and holds no lock: another runs beside it.
    const test::Running first =
        test::StartSorvisp({"update", "--config", "s/Config.ini", "--replay", "t.jsonl",
                            "--no-history", "--log", "first.log"},
                           dir_.Folder());
    const ProgramResult second = Replay("t.jsonl");
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(test::WaitFor(first).exitCode, 0);
#endif
}

}  // namespace
}  // namespace sorv
