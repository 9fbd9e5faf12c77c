// The first error of a run wins: a failure the run goes on past is
// forgotten only when nothing was recorded before it, so the error line
// names the real first failure, before or after it, on every backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sample_folder.h"

namespace sorv {
namespace {

// How a backend's run fails once at a read: at the chip, or where the Linux
// kernel would retry that, at the system call.
struct Backend {
    const char* name;
    const char* lookAhead;  // the look ahead's read of the sink mode register
    // A real failure before the driver's boot that the run goes on past: a
    // failed read of the code-loading poll, which polls on.
    const char* before;
};
const Backend kBackends[] = {
    {"sim", "fail_read=0x50D@2", "fail_read=0x50D@3"},
    {"nvidia", "fail_read=0x50D@2", "fail_read=0x50D@3"},
    {"amd", "fail_read=0x50D@2", "fail_read=0x50D@3"},
    {"intel", "fail_read=0x50D@2", "fail_read=0x50D@3"},
    {"intel-igcl", "fail_read=0x50D@2", "fail_read=0x50D@3"},
#ifndef _WIN32
    {"linux", "linux_fail=read:EIO@5", "linux_fail=read:EIO@6"},
#endif
};

// A point the run goes on past, the knobs that make it fail there, and the
// message that shows it was reached.
struct Tolerated {
    const char* point;
    std::string knobs;
    const char* message;  // empty: the point says nothing
    bool canFailBefore;   // identification and the look ahead come first
};
std::vector<Tolerated> PointsOf(const Backend& b) {
    std::vector<Tolerated> points = {
        {"identification's missing CMDB", "app,cmdb=none", "", false},
        {"the look ahead", std::string("irom,") + b.lookAhead,
         "Reading the sink mode register before the run failed; going on.", false},
        {"the OUI read-back", "irom,fail_read=0x300",
         "Reading the Source OUI back failed; going on.", true},
    };
    // Only Linux's i915 writes its own Source OUI over ours: the re-send.
    if (std::string(b.name) == "linux") {
        points.push_back({"the OUI re-send", "irom,linux_oui=on,linux_fail=write:EIO@379",
                          "Sending TQA OUI again failed; going on.", true});
    }
    return points;
}

// A real failure after every tolerated point: the erase never ends.
constexpr char kAfter[] = "stuck=0x50D:0xFC";
constexpr char kAfterLine[] = "Error (7): Waiting for F/W update mode timed out!\n";

class CliFirstErrorTest : public test::SampleFolderTest {
  protected:
    test::ProgramResult Update(const std::string& backend, const std::string& knobs) {
        return Run({"update", "--vendor", backend, "--config", "s/Config.ini", "--no-history",
                    "--log", "u.log", "--sim", "clock=virtual," + knobs});
    }
    static void ExpectReached(const test::ProgramResult& r, const Tolerated& t) {
        if (*t.message != '\0') {
            EXPECT_NE(r.out.find(t.message), std::string::npos) << r.out;
        }
    }
    void Check(const Backend& b, const Tolerated& t) {
        const std::string backend = b.name;
        SCOPED_TRACE(backend + ": " + t.point);
        // Alone, the point fails no run.
        test::ProgramResult r = Update(backend, t.knobs);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        ExpectReached(r, t);
        // A failure after it names itself.
        r = Update(backend, std::string(t.knobs) + "," + kAfter);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find(kAfterLine), std::string::npos) << r.out;
        if (!t.canFailBefore) return;
        // A failure before it stays the run's error, whatever follows.
        r = Update(backend, std::string(t.knobs) + "," + b.before + "," + kAfter);
        EXPECT_EQ(r.exitCode, 1);
        ExpectReached(r, t);
        EXPECT_EQ(r.out.find(kAfterLine), std::string::npos) << r.out;
        const size_t line = r.out.find("\nGfx Error: Native");
        ASSERT_NE(line, std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Read", line), std::string::npos) << r.out;
    }
};

TEST_F(CliFirstErrorTest, ATolerateFailureNeverReplacesAnEarlierError) {
    for (const Backend& b : kBackends) {
        for (const Tolerated& t : PointsOf(b))
            Check(b, t);
    }
}

}  // namespace
}  // namespace sorv
