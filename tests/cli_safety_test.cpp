/*
 * Starts the command-line program in a temporary folder and judges it from outside, by its exit
 * code, its two output streams and the logs, traces and histories it leaves there. Before each
 * test the fixture fills s/ with sample images and settings, and the tests then name files
 * relative to that folder. Some runs are waited for at once; others are started in the background,
 * watched through their log until they reach a known step, then signalled. To play another run
 * that holds a port or a file, the test process takes the program's own locks under the same file
 * names. Tests that need POSIX signals, a shell or file modes are left out on Windows.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/native_path.h"
#include "platform/process_lock.h"
#include "platform/program_name.h"
#include "platform/utf8.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_records.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorv {
namespace {

using test::ProgramResult;

using test::kFast;

// Sample images in s/, and s/fast.ini whose erase wait is short, so runs on
// real time reach the payload soon.
class CliSafetyTest : public testing::Test {
  protected:
    // The sample run has to come first, since it makes the images and the s/Config.ini that the
    // tests name. A failed ASSERT here makes gtest skip the test body, so no test goes on with
    // half a folder.
    void SetUp() override {
        test::SetUserFolders(dir_.Folder());
        ASSERT_EQ(Run({"sample", "--out", "s"}).exitCode, 0);
        dir_.Write(L"s/fast.ini",
                   "[Firmware Update]\r\nDriverFilePath=SorvISP_driver.bin\r\n"
                   "FWFilePath=SorvISP_fw.bin\r\nFlashEraseTime=500\r\n");
    }
    // Line ends made plain, so the same texts match on every platform.
    ProgramResult Run(const std::vector<std::string>& args) {
        // The temporary folder is handed over with the arguments, which is why a test can write
        // L"notes.txt" through dir_ and name the same file as plain notes.txt in an option.
        return Plain(test::RunSorvisp(args, dir_.Folder()));
    }
    // Static and apart from Run, because runs started in the background give their result through
    // WaitFor and need the same treatment. It works on its own copy and drops every carriage
    // return, not just those before a line feed.
    static ProgramResult Plain(ProgramResult r) {
        for (std::string* text : {&r.out, &r.err})
            std::erase(*text, '\r');
        return r;
    }
    std::vector<std::string> Update(const std::string& sim) {
        return {"update", "--config", "s/Config.ini", "--sim", sim};
    }
    // A final line feed adds no empty line, and a last line without one still counts: "a\nb" and
    // "a\nb\n" both give two lines. The exact line counts in the tests depend on this.
    static std::vector<std::string> Lines(const std::string& text) {
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Gives the last line that is not empty, or an empty string if there is none. It strips the
    // carriage return itself because it is also used on log files read straight from the folder,
    // which have not been through Plain.
    static std::string LastLine(const std::string& text) {
        std::istringstream in(text);
        std::string line, last;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) last = line;
        }
        return last;
    }
    // gtest builds a new fixture object for each test, so files, locks and history of one test are
    // not seen by the next.
    test::TempDir dir_;
};

// First come the refusals, which must leave the user's files byte for byte as they were, then the
// cases where writing is allowed: a trace of an earlier run, a damaged history and an empty file.
TEST_F(CliSafetyTest, OutputOptionsNeverReplaceAUsersFile) {
    const std::string image = dir_.Read(L"s/SorvISP_fw.bin");
    const std::string settings = dir_.Read(L"s/Config.ini");
    dir_.Write(L"notes.txt", "my notes\n");
    // The first element of extra in each row is the option and the second its value, so extra[1]
    // names the case when a check fails. The rows write one file in different ways, such as
    // new.txt and ./new.txt, so comparing the option texts alone would not find the clash.
    const struct {
        std::vector<std::string> extra;
        const char* says;
    } cases[] = {
        {{"--log", "s/SorvISP_fw.bin"}, "is also an input"},
        {{"--log", "s/Config.ini"}, "is also an input"},
        {{"--log", "notes.txt"}, "was not written by this tool"},
        {{"--log", "s"}, "is a folder"},
        {{"--trace", "s/SorvISP_fw.bin"}, "is also an input"},
        {{"--trace", "notes.txt"}, "was not written by this tool"},
        {{"--trace", ToUtf8(test::kDefaultLog)}, "is also an input"},
        {{"--history", "notes.txt"}, "is not a history of this tool"},
        {{"--history", "s"}, "is a folder"},
        // Two outputs of one run on one file, none of them made yet.
        {{"--log", "new.log", "--history", "new.log"}, "is also an input or another output"},
        {{"--trace", "new.jsonl", "--history", "./new.jsonl"}, "output of this run"},
        {{"--log", "new.txt", "--trace", "./new.txt"}, "is also an input or another output"},
    };
    for (const auto& c : cases) {
        auto args = Update(kFast);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = Run(args);
        EXPECT_EQ(r.exitCode, 5) << c.extra[1];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // This check can stand inside the loop because no accepted update has run yet in this
        // test. An update that succeeds before this point would leave a record here and break it.
        EXPECT_EQ(dir_.Read(L"sorvisp/history.jsonl"), "") << "a refused run is no update";
    }
    EXPECT_EQ(dir_.Read(L"s/SorvISP_fw.bin"), image);
    EXPECT_EQ(dir_.Read(L"s/Config.ini"), settings);
    EXPECT_EQ(dir_.Read(L"notes.txt"), "my notes\n");

    // What this tool wrote before is replaced as usual.
    auto args = Update(kFast);
    args.insert(args.end(), {"--trace", "t.jsonl"});
    // The first run makes t.jsonl and the second has to accept it as the tool's own and replace
    // it. These runs also leave the records in the default history, of which the first is copied
    // below.
    ASSERT_EQ(Run(args).exitCode, 0);
    EXPECT_EQ(Run(args).exitCode, 0);

    // A history a record was cut short in (a full disk, another program)
    // takes the next record on a line of its own.
    dir_.Write(L"h.jsonl", Lines(dir_.Read(L"sorvisp/history.jsonl"))[0] + "\n42\n{\"time\":");
    args = Update(kFast);
    args.insert(args.end(), {"--history", "h.jsonl"});
    ASSERT_EQ(Run(args).exitCode, 0);
    const auto lines = Lines(dir_.Read(L"h.jsonl"));
    // Three old lines and the new record make four. Had the record been appended straight after
    // the cut text, there would be three lines, and the new record would be lost in the damaged
    // one.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "{\"time\":");
    EXPECT_EQ(nlohmann::json::parse(lines[3])["result"], "completed");
    // Damaged lines are shown as such, and the rest still is.
    ProgramResult r = Run({"history", "--history", "h.jsonl"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("(unreadable) 42\n(unreadable) {\"time\":\n"), std::string::npos) << r.out;
    // --last counts lines, readable or not: of the four, the last two are the cut line and the new
    // record, so 42 is no longer among them.
    r = Run({"history", "--history", "h.jsonl", "--last", "2", "--json"});
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["updates"].size(), 2u);
    EXPECT_EQ(j["updates"][0]["unreadable"], "{\"time\":");
    EXPECT_EQ(j["updates"][1]["result"], "completed");

#ifndef _WIN32
    // Output options leave a user's file's mode as it was.
    dir_.Write(L"e.txt", "");
    const std::string e = NativePathBytes(dir_.PathOf(L"e.txt"));
    // The mode is set by hand because the one a new file gets depends on the umask. A tool that
    // replaced e.txt with a new file, instead of writing into it, could lose the 0600.
    ASSERT_EQ(chmod(e.c_str(), 0600), 0);
    EXPECT_EQ(Run({"scan", "--sim", kFast, "--log", "e.txt"}).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(stat(e.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

// The test process holds one lock at a time and starts runs that need it. Each refusal must give
// exit code 6, name what is busy and leave the files of the other run alone. Every lock is
// released before the next step, or the later runs would be refused for the wrong reason.
TEST_F(CliSafetyTest, ABusyPortOrLogRefusesBeforeTouchingAnything) {
    ProcessLock held;
    std::wstring problem;
    ASSERT_EQ(held.Acquire(dir_.PathOf(L"sorvisp-sim-port1.lock"), true,
                           ProcessLock::Target::LockFile, problem),
              ProcessLock::Result::Held);
    // The text put into the lock file is what a refused run quotes in brackets as the holder, here
    // without its line end.
    ASSERT_TRUE(held.Rewrite("sorvisp update, pid 4242\n"));
    auto args = Update(kFast);
    // The value of --log has to stay last in the list: a later step changes it through
    // args.back().
    args.insert(args.end(), {"--trace", "t.jsonl", "--log", "port.log"});
    ProgramResult r = Run(args);
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_NE(r.err.find("port 1 of the sim backend is in use by another run (sorvisp update, "
                         "pid 4242)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dir_.Read(L"t.jsonl"), "");  // not a single transaction
    // The refusal is in the log too, so the log is already open when the port turns out to be
    // busy.
    EXPECT_NE(dir_.Read(L"port.log").find("Error: port 1 of the sim backend is in use"),
              std::string::npos);
    held.Release();

    // A full update first, so that the default log exists and has contents to compare after the
    // refused run.
    ASSERT_EQ(Run(Update(kFast)).exitCode, 0);
    ASSERT_EQ(held.Acquire(dir_.PathOf(test::kDefaultLog), true, ProcessLock::Target::OutputFile,
                           problem),
              ProcessLock::Result::Held);
    const std::string log = dir_.Read(test::kDefaultLog);
    r = Run(Update(kFast));
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_NE(r.err.find(ToUtf8(test::kDefaultLog) + "' is in use by another run"),
              std::string::npos)
        << r.err;
    // Equal contents show that the refused run did not empty or extend the log before it found the
    // lock taken.
    EXPECT_EQ(dir_.Read(test::kDefaultLog), log);
    held.Release();

    // A trace another run writes is refused before anything is cleared.
    ASSERT_EQ(Run(args).exitCode, 0);
    const std::string trace = dir_.Read(L"t.jsonl");
    ASSERT_EQ(held.Acquire(dir_.PathOf(L"t.jsonl"), true, ProcessLock::Target::OutputFile, problem),
              ProcessLock::Result::Held);
    // Replaces port.log, the value of --log, so the trace is the one output of this run that is
    // held.
    args.back() = "other.log";
    r = Run(args);
    EXPECT_EQ(r.exitCode, 6);
    EXPECT_NE(r.err.find("trace file 't.jsonl' is in use by another run"), std::string::npos)
        << r.err;
    EXPECT_EQ(dir_.Read(L"t.jsonl"), trace);
    held.Release();

    // The lock is on the port the chip is driven on; a dry run's locks are
    // its own, never the real driver's.
    ASSERT_EQ(held.Acquire(dir_.PathOf(L"sorvisp-nvidia-emulated-port0x80061000.lock"), true,
                           ProcessLock::Target::LockFile, problem),
              ProcessLock::Result::Held);
    // Both texts are the same number, 0x80061000 being 2147880960 in decimal. The lock and the
    // message go by the value, so the decimal spelling must meet the same lock and be reported in
    // hexadecimal.
    for (const char* port : {"0x80061000", "2147880960"}) {
        r = Run({"update", "--config", "s/Config.ini", "--vendor", "nvidia", "--port", port,
                 "--sim", kFast});
        EXPECT_EQ(r.exitCode, 6) << port;
        EXPECT_NE(r.err.find("port 0x80061000 of the nvidia-emulated backend is in use"),
                  std::string::npos)
            << r.err;
    }
    held.Release();
    ASSERT_EQ(held.Acquire(dir_.PathOf(L"sorvisp-nvidia.lock"), true, ProcessLock::Target::LockFile,
                           problem),
              ProcessLock::Result::Held);
    // Passes while the lock without "emulated" in its name is held, so a simulated run does not
    // wait for, or get refused by, a run on the real driver.
    EXPECT_EQ(Run({"scan", "--vendor", "nvidia", "--sim", kFast}).exitCode, 0);
}

// Histories another program damaged or made up: each line is shown as a
// record or as unreadable, whatever it holds, and the records around it
// still are.
TEST_F(CliSafetyTest, HistoryInputsAreShownOrSaidUnreadable) {
    const std::string record =
        R"({"time":"2026-01-01T00:00:00Z","result":"completed","verb":"update"})";
    // Balanced brackets around nothing: a depth of 3 gives [[[]]].
    const auto nested = [](size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The value goes in as raw JSON, so a caller that wants a string has to bring its own quotes.
    // The field "error" with the value 17 ends the record in "error":17}.
    const auto withField = [](const std::string& field, const std::string& value) {
        return R"({"time":"2026-01-01T00:00:01Z","result":"failed",")" + field + "\":" + value +
               "}";
    };
    // The table sets limits from both sides. Nesting of 20000 or more makes a line unreadable even
    // where its JSON is well formed, while 10 levels, or 80000 brackets inside a string, do not. A
    // wrong type in error or chipBefore is tolerated, but a time that is a number is not.
    const struct {
        const char* name;
        std::string line;
        bool readable;
    } rows[] = {
        {"an error nested 80000 deep", withField("error", nested(80000)), false},
        {"a chip nested 20000 deep", withField("chipBefore", nested(20000)), false},
        {"objects nested 80000 deep",
         withField("error",
                   [] {
                       // Opens 80000 objects, puts a 1 in the innermost and closes them all, so
                       // the text is valid JSON and its depth is the sole reason to refuse it.
                       std::string text;
                       for (int i = 0; i < 80000; ++i)
                           text += R"({"a":)";
                       return text + "1" + std::string(80000, '}');
                   }()),
         false},
        {"a bare nested line", nested(80000), false},
        {"brackets inside a string", withField("error", '"' + std::string(80000, '[') + '"'), true},
        {"an error nested a little", withField("error", nested(10)), true},
        {"an error of the wrong type", withField("error", "17"), true},
        {"a chip that is a string", withField("chipBefore", "\"x\""), true},
        {"a time that is a number", R"({"time":5,"result":"failed"})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The line under test stands between two good records. The checks on index 1 look at that
        // line, and those on index 2 show that reading went on after it.
        dir_.Write(L"h.jsonl", record + "\n" + row.line + "\n" + record + "\n");
        for (const bool json : {false, true}) {
            std::vector<std::string> args = {"history", "--history", "h.jsonl"};
            if (json) args.push_back("--json");
            const ProgramResult r = Run(args);
            // Messages are cut short here and below because one line under test can be well over
            // 100000 characters long.
            ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 300);
            EXPECT_EQ(r.err, "");
            if (json) {
                // With exceptions turned off, a text that does not parse gives a discarded value,
                // which is not an object, so the next line reports it as a normal failure instead
                // of a throw.
                const auto j = nlohmann::json::parse(r.out, nullptr, false);
                ASSERT_TRUE(j.is_object()) << r.out.substr(0, 300);
                ASSERT_EQ(j["updates"].size(), 3u);
                EXPECT_EQ(j["updates"][1].contains("unreadable"), !row.readable);
                EXPECT_EQ(j["updates"][2]["result"], "completed");
                continue;
            }
            const auto lines = Lines(r.out);
            ASSERT_EQ(lines.size(), 3u) << r.out.substr(0, 300);
            EXPECT_EQ(lines[1].starts_with("(unreadable) "), !row.readable)
                << lines[1].substr(0, 80);
            EXPECT_NE(lines[2].find("completed"), std::string::npos);
        }
        // Its end, and a report on the station, read it too.
        EXPECT_EQ(Run({"history", "--history", "h.jsonl", "--last", "2"}).exitCode, 0);
    }
}

// The reading verbs show this tool's own files only, and what they read of
// a file's end is bounded whatever its size.
TEST_F(CliSafetyTest, ReadingVerbsShowOnlyOurFilesAndOnlyTheirEnd) {
    dir_.Write(L"secret.txt", "password=hunter2\n");
    ProgramResult r = Run({"history", "--history", "secret.txt"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("history file 'secret.txt': is not a history of this tool"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
    r = Run({"diagnose", "--sim", kFast, "--log", "secret.txt"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("log file 'secret.txt' was not written by this tool"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos);

    // A history with a 3 MB line before its last record.
    auto args = Update(kFast);
    args.insert(args.end(), {"--history", "h.jsonl"});
    ASSERT_EQ(Run(args).exitCode, 0);
    const std::string record = Lines(dir_.Read(L"h.jsonl"))[0];
    // The middle line is 3 << 20, that is 3145728 characters. Asking for the last two lines
    // therefore reaches into it, yet the output must stay under 200 KB.
    dir_.Write(L"h.jsonl", record + "\n" + std::string(3u << 20, 'x') + "\n" + record + "\n");
    r = Run({"history", "--history", "h.jsonl", "--last", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(r.out.size(), 200u * 1024);
    const auto shown = Lines(r.out);
    ASSERT_EQ(shown.size(), 2u);
    // The "[...]" stands for the beginning of the line, which was left out; the x characters after
    // it are what was read nearer the end of the file.
    EXPECT_TRUE(shown[0].starts_with("(unreadable) [...] xxx")) << shown[0].substr(0, 80);
    EXPECT_EQ(shown[1].find("(unreadable)"), std::string::npos);
    // A log whose last line is longer than what a report reads.
    dir_.Write(L"long.log", "Sorv AUX-ISP Tool v0\r\n" + std::string(2u << 20, 'y') + "\r\n");
    r = Run({"diagnose", "--sim", kFast, "--log", "long.log"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(r.out.size(), 200u * 1024);
}

// Names beyond ASCII must work as input, output folder and JSON value. Paths that are no regular
// file, or do not exist, must be refused with the reason.
TEST_F(CliSafetyTest, AwkwardPathsWorkOrSayWhy) {
    const std::string image = dir_.Read(L"s/SorvISP_fw.bin");
    // A hex escape in C++ takes in every hex digit that follows it, so the characters after these
    // escapes matter: j, the slash and the dot are no hex digits and end them.
    const std::string name = "d\xC3\xA9j\xC3\xA0/\xC3\xBC.bin";  // déjà/ü.bin
    ASSERT_EQ(Run({"sample", "--out", "d\xC3\xA9j\xC3\xA0"}).exitCode, 0);
    dir_.Write(FromUtf8(name), image);

    ProgramResult r = Run({"check", "--fw", name});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "starts with". The same idiom is used further down.
    EXPECT_EQ(r.out.rfind(name + ": F/W BIN file", 0), 0u) << r.out;
    auto args = Update(kFast);
    args.insert(args.end(), {"--fw", name, "--trace", "d\xC3\xA9j\xC3\xA0/t.jsonl", "--log",
                             "d\xC3\xA9j\xC3\xA0/l.log", "--json"});
    r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["images"]["fw"]["path"], name);
    EXPECT_NE(dir_.Read(FromUtf8("d\xC3\xA9j\xC3\xA0/t.jsonl")).find("\"address\":768"),
              std::string::npos);

    const struct {
        std::string path;
        const char* reason;
    } refused[] = {
        {"s", "is a folder"},
        {"gone.bin", "does not exist"},
#ifndef _WIN32
        {"fifo", "is a FIFO"},
#endif
    };
#ifndef _WIN32
    // Opening a FIFO to read normally blocks until someone opens it to write, and nobody does
    // here. The program has to tell the type before it reads, or this test would hang.
    ASSERT_EQ(mkfifo(NativePathBytes(dir_.PathOf(L"fifo")).c_str(), 0600), 0);
#endif
    for (const auto& c : refused) {
        r = Run({"check", "--fw", c.path});
        EXPECT_EQ(r.exitCode, 4) << c.path;
        // check gives the reason in its report on standard output, while update below gives it on
        // standard error; both end with exit code 4.
        EXPECT_NE(r.out.find("Open FW file failed!\n  " + std::string(c.reason)), std::string::npos)
            << r.out;
        args = Update(kFast);
        args.insert(args.end(), {"--fw", c.path});
        r = Run(args);
        EXPECT_EQ(r.exitCode, 4) << c.path;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
#ifndef _WIN32
    // A name that is not UTF-8 is opened by its bytes and shown escaped.
    const std::string raw = "f\xFF.bin";
    // The byte 0xFF never occurs in UTF-8, so the name cannot stand in a JSON text as it is. The
    // expected path holds a backslash, an x and two letters F in place of that byte.
    dir_.Write(PathFromArg(raw), image);
    r = Run({"check", "--json", raw});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["files"][0]["path"], "f\\xFF.bin");
#endif
}

// Each row fails at a different stage, from reading the options to looking for the chip, and
// scripts must still get JSON with an error and the verb.
TEST_F(CliSafetyTest, JsonGivesOneDocumentForEveryOutcome) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"update", "--json", "--bogus"}, 2},
        {{"scan", "--json", "--sim", "warp=9"}, 2},
        {{"scan", "--json", "--config", "nowhere.ini"}, 2},
        {{"update", "--json", "--config", "s/Config.ini", "--sim", kFast, "--trace", "s"}, 5},
        {{"update", "--json", "--config", "s/Config.ini", "--sim", kFast, "--fw", "gone.bin"}, 4},
        {{"info", "--json", "--sim", "branch_id=HUB,clock=virtual"}, 3},
        {{"sample", "--json", "--out", "s"}, 5},
        {{"check", "--json"}, 2},
    };
    for (const auto& c : cases) {
        const ProgramResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << " " << c.args.back();
        // The whole of standard output is parsed. A second document or a stray line of text after
        // the first would make the parse fail, so this also proves there is just one.
        const auto j = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << r.out;
        EXPECT_TRUE(j.contains("error")) << r.out;
        // The first argument in every row is the verb, and it has to come back even when the
        // options after it could not be understood.
        EXPECT_EQ(j["verb"], c.args[0]);
    }
    // Help too: its text in one document.
    const ProgramResult help = Run({"--json", "help", "scan"});
    EXPECT_EQ(help.exitCode, 0);
    const auto j = nlohmann::json::parse(help.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << help.out;
    EXPECT_EQ(j["verb"], "help");
    EXPECT_NE(j["text"].get<std::string>().find(std::string("Usage: ") + kCliName + " scan"),
              std::string::npos);
}

// Identification bytes that are not text must never break the output.
TEST_F(CliSafetyTest, ChipWithNonTextIdentificationIsShownEscaped) {
    for (const char* chip : {"mode=irom,variant=adv-dev", "chip_word=0x8000"}) {
        const std::string sim = std::string(chip) + "," + kFast;
        ProgramResult r = Run({"info", "--config", "s/Config.ini", "--sim", sim});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        r = Run({"info", "--json", "--config", "s/Config.ini", "--sim", sim});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The doubled backslash is one in the text: after SORV comes a visible \x escape, not the
        // byte itself.
        EXPECT_EQ(
            nlohmann::json::parse(r.out)["chip"]["branchId"].get<std::string>().rfind("SORV\\x", 0),
            0u);
        // Odd identification bytes change how the chip is shown, not whether it can be updated:
        // the same simulated chip must take a full update and verify.
        r = Run(Update(sim));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(test::kVerifiedEnd), std::string::npos) << r.out;
    }
}

TEST_F(CliSafetyTest, QuietStillSaysTheVerdictAndLogsEarlyErrors) {
    ProgramResult r;
    // The extra simulator setting makes the update time out while waiting for validation. With -q,
    // standard output then stays empty and the verdict moves to standard error.
    auto args = Update(std::string(kFast) + ",stuck=0x50D:0xF8");
    args.push_back("-q");
    r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error (7): Waiting for F/W validation timed out!\nISP failed!"),
              std::string::npos)
        << r.err;

    // The list is built anew, so this run is without -q. It fails before there is a chip to work
    // on, and the reason must be in the default log all the same.
    args = Update(std::string(kFast) + ",branch_id=HUB");
    r = Run(args);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(dir_.Read(test::kDefaultLog).find("Error: no chip found"), std::string::npos);
}

TEST_F(CliSafetyTest, ScanProbesAreTracedAndTheDdcProbeCanBeChosen) {
    ProgramResult r = Run({"scan", "--sim", kFast, "--trace", "t.jsonl"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Reads the file again at each call, because the second scan replaces the trace. A stored
    // result would still show the first scan's probe.
    const auto firstAux = [&] { return test::AuxRecords(dir_.Read(L"t.jsonl")).at(0); };
    auto first = firstAux();
    EXPECT_EQ(first["kind"], "native-read");
    EXPECT_EQ(first["address"], 0x503);
    EXPECT_EQ(first["length"], 6);

    r = Run({"scan", "--sim", kFast, "--probe", "ddc", "--trace", "t.jsonl"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    first = firstAux();
    EXPECT_EQ(first["kind"], "ddc-write");
    EXPECT_EQ(first["address"], 0x6E);
    r = Run({"scan", "--sim", std::string(kFast) + ",ddc=checksum", "--probe", "ddc"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("Checksum error!"), std::string::npos) << r.out;
    EXPECT_EQ(Run({"scan", "--sim", kFast, "--probe", "edid"}).exitCode, 2);
}

// The dialog's dry-run setting means the same to the command line: the
// simulated chip, said in the report, or a clear refusal.
TEST_F(CliSafetyTest, DryRunSettingNeverReachesARealChip) {
    // This text ends with a line end and has one section, so a line appended to it becomes another
    // key of [Firmware Update].
    const std::string base = dir_.Read(L"s/fast.ini");
    dir_.Write(L"s/dry.ini", base + "SimulatedChip=app,clock=virtual\r\n");
    ProgramResult r = Run({"scan", "--config", "s/dry.ini"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        r.out.rfind("Simulated chip (SimulatedChip=app,clock=virtual in the settings file)\n", 0),
        0u)
        << r.out;
    EXPECT_NE(r.err.find("this run uses a simulated chip, not a real one"), std::string::npos);
    r = Run({"update", "--config", "s/dry.ini"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(test::kVerifiedEnd)) << r.out;

    // The value has an equals sign of its own: the key ends at the first one, and the rest,
    // mode=banana, is read as simulator settings.
    dir_.Write(L"s/bad.ini", base + "SimulatedChip=mode=banana\r\n");
    r = Run({"update", "--config", "s/bad.ini"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("SimulatedChip: bad value 'banana' for mode"), std::string::npos) << r.err;
    // The user set a key in a file and typed no option, so the message must not speak of --sim.
    EXPECT_EQ(r.err.find("--sim"), std::string::npos) << r.err;
}

#ifndef _WIN32
struct SignalCase {
    const char* name;
    const char* sim;
    const char* waitFor;  // a log line, so the signal lands at a known step
    int signal;
    // A shell's convention: 128 plus the signal number. SIGTERM is 15, which gives 143, and SIGINT
    // is 2, which gives 130.
    int exitCode;
};

// Takes over the fixture, so every signal case gets its own folder, sample images, log and trace.
class CliSignalTest : public CliSafetyTest, public testing::WithParamInterface<SignalCase> {};

// A signal mid-run ends the run as a failed one: the chip hears 0x55 last,
// and the log and trace are complete.
TEST_P(CliSignalTest, StopsTheRunSafely) {
    const SignalCase& c = GetParam();
    // Uses s/fast.ini with simulators that have no virtual clock set, so the run takes real time
    // and a signal can reach it in the middle of a step.
    const test::Running run = test::StartSorvisp(
        {"update", "--config", "s/fast.ini", "--sim", c.sim, "--trace", "t.jsonl"}, dir_.Folder());
    ASSERT_TRUE(test::WaitForText(dir_.PathOf(test::kDefaultLog), c.waitFor));
    kill(run.pid, c.signal);
    if (c.signal == SIGINT) {
        // The first Ctrl-C only warns; the second stops.
        ASSERT_TRUE(test::WaitForText(dir_.PathOf(L"stderr.txt"), "press Ctrl-C again"));
        // Sent after the warning has been seen, not straight after the first: pending standard
        // signals do not queue, so two sent back to back could arrive as one.
        kill(run.pid, SIGINT);
    }
    const ProgramResult r = Plain(test::WaitFor(run));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(LastLine(r.out), "ISP failed!");
    EXPECT_NE(r.out.find("Error (8): ISP run interrupted!"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(std::string("run '") + kCliName + " update' again"), std::string::npos);

    EXPECT_TRUE(test::EndsWithFailureSignal(test::AuxRecords(dir_.Read(L"t.jsonl"))));
    EXPECT_EQ(LastLine(dir_.Read(test::kDefaultLog)), "ISP failed!");
}

// A station's link check stopped by a signal still names every chip: those
// not yet checked are "not checked", with the reason.
TEST_F(CliSafetyTest, AStoppedLinkCheckNamesTheChipsNotChecked) {
    // Three ports, a large latency and 100 reads keep the check going long enough for the signal
    // to arrive before the third chip's turn.
    const test::Running run =
        test::StartSorvisp({"linkcheck", "--all", "--sim", "ports=3,app,latency=20000", "--reads",
                            "100", "--no-history", "--json"},
                           dir_.Folder());
    ASSERT_TRUE(test::WaitForText(dir_.PathOf(test::kDefaultLog), "sim port 1: "));
    kill(run.pid, SIGTERM);
    const ProgramResult r = Plain(test::WaitFor(run));
    EXPECT_EQ(r.exitCode, 143) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["chips"].size(), 3u) << r.out;
    // The third chip is the one looked at, since it comes last in order and is the surest not to
    // have been started.
    EXPECT_EQ(doc["chips"][2]["port"], "sim port 3");
    EXPECT_EQ(doc["chips"][2]["notChecked"],
              "the run was stopped by a signal (exit status 143) before its check");
    EXPECT_NE(dir_.Read(test::kDefaultLog).find("sim port 3: not checked: the run was stopped"),
              std::string::npos);
}

// The entries cover different steps of the update as well as different signals. SIGRTMIN can be a
// value the C library supplies at run time, so its exit code is written as a sum and the table is
// const, not constexpr.
const SignalCase kSignals[] = {
    {"InterruptDuringErase", "mode=irom,erase_ms=3000", "Erasing flash... started", SIGINT, 130},
    {"TerminateDuringPayload", "mode=irom,erase_ms=400", "Sending F/W payload... started", SIGTERM,
     143},
    {"HangUpEarlyInTheRun", "mode=app,erase_ms=400", "Enabling F/W update mode... started", SIGHUP,
     143},
    {"QuitDuringPayload", "mode=irom,erase_ms=400", "Sending F/W payload... started", SIGQUIT, 131},
    {"UserSignalDuringPayload", "mode=app,erase_ms=400", "Sending F/W payload... started", SIGUSR1,
     138},
    {"AlarmDuringErase", "mode=irom,erase_ms=3000", "Erasing flash... started", SIGALRM, 142},
    {"RealTimeSignalDuringPayload", "mode=app,erase_ms=400", "Sending F/W payload... started",
     SIGRTMIN, 128 + SIGRTMIN},
};
// The name of each entry becomes part of the test name. gtest accepts letters, digits and
// underscores there and wants each name once, so new entries must keep to that.
INSTANTIATE_TEST_SUITE_P(Signals, CliSignalTest, testing::ValuesIn(kSignals),
                         [](const auto& p) { return std::string(p.param.name); });

// The program started as a careless shell or a hostile chip would have it.
TEST_F(CliSafetyTest, HostileSetUpsGiveClearAnswers) {
    const std::string program = NativePathBytes(test::SorvispPath());
    // A shell line run before the program: exec "$0" "$@" starts it.
    const auto shell = [&](const std::string& before, const std::vector<std::string>& args) {
        std::vector<std::string> all{"-c", before + " exec \"$0\" \"$@\"", program};
        all.insert(all.end(), args.begin(), args.end());
        return Plain(test::RunProgram(L"/bin/sh", all, dir_.Folder()));
    };
    auto args = Update(kFast);
    args.insert(args.end(), {"--log", "a.log"});

    // Standard output closed: the log never takes its place.
    ProgramResult r = shell("exec >&-;", args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = dir_.Read(L"a.log");
    EXPECT_EQ(log.rfind("Sorv AUX-ISP Tool v2.2", 0), 0u) << log.substr(0, 80);
    // The first and the last match are at the same place unless the line is there twice, as it
    // would be if the report had been written into the log as well.
    EXPECT_EQ(log.find("Verify: expected v2.001.007, got v2.001.007"),
              log.rfind("Verify: expected v2.001.007, got v2.001.007"));

    // No user data folder: the record would be lost, so nothing starts.
    r = shell("unset HOME XDG_DATA_HOME;", args);
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("no history file"), std::string::npos) << r.err;
    // The same environment is fine once --no-history says that no record is wanted.
    EXPECT_EQ(shell("unset HOME XDG_DATA_HOME;",
                    {"update", "--config", "s/Config.ini", "--sim", kFast, "--no-history"})
                  .exitCode,
              0);
    // A read-only history is refused before the chip is touched, -q or not.
    dir_.Write(L"ro.jsonl", "");
    ASSERT_EQ(chmod(NativePathBytes(dir_.PathOf(L"ro.jsonl")).c_str(), 0400), 0);
    // Root may write to a file whatever its mode, so for root the 0400 would refuse nothing and
    // the check is skipped.
    if (geteuid() != 0) {
        auto ro = args;
        ro.insert(ro.end(), {"--history", "ro.jsonl", "-q"});
        r = Run(ro);
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_NE(r.err.find("'ro.jsonl' cannot be written"), std::string::npos) << r.err;
    }

    // Past the file-size limit the trace fails and says so; the run ends
    // as it should, with its record.
    auto traced = args;
    traced.insert(traced.end(), {"--trace", "t.jsonl"});
    // POSIX counts this limit in blocks of 512 bytes, so 400 is 204800 bytes for each file.
    // Writing past it raises SIGXFSZ, which by default ends the process; a verified end in the
    // output shows that the run survived it.
    r = shell("ulimit -f 400;", traced);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_TRUE(r.out.ends_with(test::kVerifiedEnd)) << r.out;
    EXPECT_NE(r.err.find("--trace: writing"), std::string::npos) << r.err;

    // Bytes from the chip never reach the terminal or the log raw.
    r = Run({"scan", "--sim", "clock=virtual,branch_id=S\xFF\x1B[2J", "--log", "b.log"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("\"S\\xFF\\x1B[2J\" not matched!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(dir_.Read(L"b.log").find('\x1B'), std::string::npos);

    // A report's last text without a line end is still printed.
    r = Run({"scan", "--vendor", "nvidia", "--sim", "clock=virtual,nv_fail=enum_gpus:-1"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("  Enum NV GPU failed!\n"), std::string::npos) << r.out;

    // sample: sizes out of range refused; a link replaced, never followed.
    r = Run({"sample", "--out", "o2", "--driver-size", "4294967295"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--driver-size: 1 to"), std::string::npos) << r.err;
    // A leading zero is no octal here either; anything else is no number.
    r = Run({"sample", "--out", "o3", "--fw-size", "0700000"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Read as octal, 0700000 would be 229376. The 700008 bytes reported fit the decimal reading,
    // 700000, and are 8 more than that.
    EXPECT_NE(r.out.find("(700008 bytes"), std::string::npos) << r.out;
    r = Run({"history", "--last", "0o7"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("is not a decimal or 0x-hexadecimal number"), std::string::npos);
    dir_.Write(L"target.txt", "keep me\n");
    const std::string config = NativePathBytes(dir_.PathOf(L"s/Config.ini"));
    // symlink fails if the name is already taken, so the sample's own Config.ini has to go first.
    ASSERT_EQ(unlink(config.c_str()), 0);
    ASSERT_EQ(symlink(NativePathBytes(dir_.PathOf(L"target.txt")).c_str(), config.c_str()), 0);
    // Opening the link to write would change target.txt. The next two checks show that target.txt
    // kept its text while s/Config.ini now holds settings.
    EXPECT_EQ(Run({"sample", "--out", "s", "--force"}).exitCode, 0);
    EXPECT_EQ(dir_.Read(L"target.txt"), "keep me\n");
    EXPECT_NE(dir_.Read(L"s/Config.ini").find("[Firmware Update]"), std::string::npos);
}

// Both Intel paths reach the same chips under port numbers of their own: a
// run on either keeps every other Intel run off, whatever the ports.
TEST_F(CliSafetyTest, OneIntelRunAtATimeWhateverPathAndPort) {
    // The long erase of 30000 ms keeps this run at work, and its lock held, while the other runs
    // are tried against it.
    const test::Running first =
        test::StartSorvisp({"update", "--config", "s/fast.ini", "--vendor", "intel", "--port",
                            "4096", "--sim", "irom,link=off,erase_ms=30000"},
                           dir_.Folder());
    ASSERT_TRUE(test::WaitForText(dir_.PathOf(test::kDefaultLog), "Erasing flash... started"));
    for (const char* port : {"256", "4096"}) {
        // A log of its own keeps this run from being refused over the default log, which the first
        // run is using; that also gives exit code 6, but with another message.
        const ProgramResult r = Run({"update", "--config", "s/Config.ini", "--log", "other.log",
                                     "--vendor", "intel-igcl", "--port", port, "--sim", kFast});
        EXPECT_EQ(r.exitCode, 6) << r.err;
        EXPECT_NE(r.err.find("the intel-emulated backend is in use by another run (sorvisp "
                             "update, pid"),
                  std::string::npos)
            << r.err;
    }
    kill(first.pid, SIGTERM);
    EXPECT_EQ(test::WaitFor(first).exitCode, 143);
    // The same command that was refused now succeeds, so the refusal came from the other run, and
    // its lock did not outlive the process.
    EXPECT_EQ(Run({"update", "--config", "s/Config.ini", "--log", "other.log", "--vendor",
                   "intel-igcl", "--port", "256", "--sim", kFast})
                  .exitCode,
              0);
}

TEST_F(CliSafetyTest, ClosedStdoutNeverStopsTheRun) {
    // The update itself goes through to its end, as the last line of the log shows. Exit code 5
    // reports the output that could not be written, not a failed update.
    const test::Running run = test::StartSorvisp(Update(kFast), dir_.Folder(), true);
    const ProgramResult r = Plain(test::WaitFor(run));
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos);
    EXPECT_EQ(LastLine(dir_.Read(test::kDefaultLog)),
              "Verify: expected v2.001.007, got v2.001.007");
}
#endif

}  // namespace
}  // namespace sorv
