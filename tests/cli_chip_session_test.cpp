// Every verb reaches its chip through one session: a chip another process
// holds is refused with 6 before the first transfer, a chip only read by
// another run is shared with the verbs that only read, and a free chip is
// served.
#include <gtest/gtest.h>

#include "platform/process_lock.h"
#include "platform/utf8.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_folder.h"

namespace sorv {
namespace {

// What the other process does with the simulator's port 1.
enum class Held { Free, Read, Write };

struct VerbRow {
    std::vector<std::string> args;
    // The verb shares a chip with another reader; one that probes every
    // port shares none (it would probe the other run's chips first).
    bool shares;
    bool traced;  // the verb takes --trace FILE
};

const VerbRow kVerbs[] = {
    {{"scan", "--port", "1"}, true, true},
    {{"scan", "--all"}, false, false},
    {{"info", "--port", "1"}, false, true},
    {{"linkcheck", "--port", "1", "--no-history"}, true, true},
    {{"linkcheck", "--all", "--no-history"}, false, false},
    {{"diagnose", "--port", "1", "--out", "d.txt"}, false, true},
    {{"diagnose", "--out", "d.txt"}, false, true},
    {{"update", "--port", "1", "--no-history"}, false, true},
    {{"update", "--all", "--no-history"}, false, false},
    // The simulator without a port: its scan's ports are held before it.
    {{"scan"}, true, true},
    {{"info"}, false, true},
    {{"linkcheck", "--no-history"}, true, true},
    {{"update", "--no-history"}, false, true},
};

class CliChipSessionTest : public test::SampleFolderTest {
  protected:
    // Holds the backend and the port as a run of another process does: the
    // backend shared, the port alone for a writer and shared for a reader.
    void Hold(Held held) {
        if (held == Held::Free) return;
        std::wstring problem;
        ASSERT_EQ(backend_.Acquire(dir_.PathOf(L"sorvisp-sim.lock"), false,
                                   ProcessLock::Target::LockFile, problem),
                  ProcessLock::Result::Held);
        ASSERT_EQ(port_.Acquire(dir_.PathOf(L"sorvisp-sim-port1.lock"), held == Held::Write,
                                ProcessLock::Target::LockFile, problem),
                  ProcessLock::Result::Held);
        if (held == Held::Write) {
            ASSERT_TRUE(port_.Rewrite("sorvisp update, pid 4242\n"));
        }
    }
    ProcessLock backend_;
    ProcessLock port_;
};

TEST_F(CliChipSessionTest, EveryVerbIsRefusedBeforeItsFirstTransferOrServed) {
    int n = 0;
    for (const Held held : {Held::Free, Held::Read, Held::Write}) {
        for (const VerbRow& row : kVerbs) {
            std::vector<std::string> args = row.args;
            std::string trace = std::to_string(++n);
            const std::string log = trace + ".log";
            trace.append(".jsonl");
            args.insert(args.end(),
                        {"--config", "s/Config.ini", "--sim", "app,clock=virtual", "--log", log});
            if (row.traced) args.insert(args.end(), {"--trace", trace});
            Hold(held);
            const test::ProgramResult r = Run(args);
            backend_.Release();
            port_.Release();
            const std::string what =
                ::testing::PrintToString(row.args) + " held " + std::to_string(int(held));
            const bool refused = held == Held::Write || (held == Held::Read && !row.shares);
            if (!refused) {
                EXPECT_EQ(r.exitCode, 0) << what << r.err;
                continue;
            }
            EXPECT_EQ(r.exitCode, 6) << what << r.err;
            EXPECT_NE(r.err.find("is in use by another run"), std::string::npos) << what << r.err;
            // Not one transfer: the trace, made only once the locks are held,
            // holds none.
            if (row.traced) {
                EXPECT_EQ(dir_.Read(FromUtf8(trace)), "") << what;
            }
            // Nor a probe: the log keeps what a scan saw, held back until then.
            EXPECT_EQ(dir_.Read(FromUtf8(log)).find("Port 1 ("), std::string::npos) << what;
        }
    }
}

}  // namespace
}  // namespace sorv
