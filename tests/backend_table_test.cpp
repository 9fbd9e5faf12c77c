// The backend table against the lists it cannot feed at run time (the
// completion script, the manual) and the lists below it (auto selection's
// order, the knob groups), and the texts it feeds.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/backend_set.h"
#include "app/port_locks.h"
#include "app/simulated_run.h"
#include "platform/virtual_clock.h"
#include "simknobs/sim_options.h"
#include "tests/support/doc_files.h"

namespace sorv {
namespace {

// A set hides a name used twice, so the first test also compares its size with the number of rows.
std::set<std::string> TableNames() {
    std::set<std::string> names;
    for (const BackendRow& row : kBackends)
        names.insert(row.name);
    return names;
}

// Any character of separators ends a word, and separators must not be empty. Order and repeats are
// lost.
std::set<std::string> Words(const std::string& text, const std::string& separators) {
    std::set<std::string> words;
    std::string word;
    // The separator added at the end flushes the last word: "a|b" is read as "a|b|" and gives a
    // and b.
    for (const char c : text + separators[0]) {
        if (separators.find(c) == std::string::npos) {
            word += c;
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    return words;
}

// The one capture of pattern in a source file, or a failure.
std::string Captured(const std::string& file, const std::string& pattern) {
    const std::string text = DocFile{file}.Text();
    EXPECT_FALSE(text.empty()) << file;
    std::smatch m;
    // EXPECT, because ASSERT cannot be used in a function that returns a value. Without a match
    // the result is empty, and the caller's comparison fails as well.
    EXPECT_TRUE(std::regex_search(text, m, std::regex(pattern))) << file << ": " << pattern;
    return m.size() > 1 ? m[1].str() : "";
}

TEST(BackendTableTest, TheCompletionAndTheManualOfferEveryBackendAndNoOther) {
    EXPECT_EQ(Words(Captured("packaging/completion/sorvisp.bash",
                             R"re(--vendor\)\s*\n\s*mapfile.*compgen -W "([^"]*)")re"),
                    " "),
              TableNames());
    // The underscores are split off as markup, so "_a_|_b_" gives a and b; a backend name with an
    // underscore would come apart here.
    EXPECT_EQ(Words(Captured("packaging/man/sorvisp.1.scd", R"(\n\*--vendor\* ([^\n]*))"), "|_"),
              TableNames());
    EXPECT_EQ(Words(BackendChoices(), ", "), TableNames());
    EXPECT_EQ(TableNames().size(), std::size(kBackends)) << "a name twice";
}

TEST(BackendTableTest, AutoSelectionTriesTheRowsMarkedForItInTheirOrder) {
    std::vector<GfxVendor> marked;
    for (const BackendRow& row : kBackends) {
        // realOn is a mask of platforms: a row counts only with this platform's bit set. Collected
        // in a vector, so the order of the rows is compared too.
        if (row.autoScan && (row.realOn & kThisPlatform) != 0) marked.push_back(row.selector);
    }
    EXPECT_EQ(marked, std::vector<GfxVendor>(kAutoScanOrder.begin(), kAutoScanOrder.end()));
    // The sentence is spelled out here for both platforms, so a change to the marks or their order
    // may need a change here by hand.
    EXPECT_NE(VendorHelp().find("auto is linux on Linux and nvidia, amd, intel on Windows"),
              std::string::npos)
        << VendorHelp();
}

TEST(BackendTableTest, EveryEmulatedDriverHasItsKnobGroupAndEveryPathReachesItsChip) {
    const std::string help = simknobs::SimKnobsHelp();
    for (const BackendRow& row : kBackends) {
        // Only a backend built here has its knobs here (none for linux on Windows).
        if (*row.knobs == '\0' || row.make == nullptr) continue;
        // Anchored to the start of a line, so a prefix merely mentioned in another knob's help
        // does not count.
        EXPECT_TRUE(std::regex_search(help, std::regex("(^|\n)\\s*" + std::string(row.knobs))))
            << row.name << "'s knobs " << row.knobs << " are not in help sim";
        // A group of the emulated driver's, never one chip's.
        simknobs::SimSetup setup;
        std::string error;
        // The knob need not exist: NotAChipKnob refuses it by prefix before any lookup. A prefix
        // missing from its list would give "unknown knob" instead, which the check of the message
        // catches.
        EXPECT_FALSE(simknobs::ParseSimKnobs(fmt::format("p1.{}x=1", row.knobs), setup, error));
        EXPECT_NE(error.find("describes the emulated driver"), std::string::npos) << error;
    }
    // ASSERT, since front() on an empty list is undefined.
    ASSERT_FALSE(kBackendPaths.empty());
    EXPECT_EQ(kBackendPaths.front().vendor, GFX_SIMULATOR);
    for (const BackendPath& path : kBackendPaths) {
        const BackendRow& row = RowOf(path.vendor);
        EXPECT_STREQ(row.name, path.name);
        EXPECT_TRUE(path.vendor == GFX_SIMULATOR || *row.knobs != '\0') << path.name;
        simknobs::SimSetup setup;
        std::string error;
        ASSERT_TRUE(simknobs::ParseSimKnobs("app,clock=virtual", setup, error)) << error;
        // Declared before the run that uses it, so it is destroyed after it.
        VirtualClock clock;
        SimulatedRun run(clock, path.vendor, setup);
        // The setup describes no display or device, so this rests on the default topologies with
        // the chip behind them.
        EXPECT_TRUE(run.Select()) << path.name << ": no chip behind its emulation";
    }
}

TEST(BackendTableTest, NamesLocksAndPortTextsComeFromTheRows) {
    for (const BackendRow& row : kBackends) {
        EXPECT_STREQ(NameOf(row.selector), row.name);
        // Compares addresses: the lookup must return the table's own row, and a second row of the
        // same name would fail. The match is case-sensitive, as "Intel" below shows.
        EXPECT_EQ(RowNamed(row.name), &row);
    }
    EXPECT_EQ(RowNamed("Intel"), nullptr);
    // Both Intel backends' library name the same lock, "intel"; emulation adds a suffix, but the
    // simulator stays "sim" even when the flag is true.
    EXPECT_EQ(LockName(GFX_INTEL_IGCL, false), "intel");
    EXPECT_EQ(LockName(GFX_INTEL_IGCL, true), "intel-emulated");
    EXPECT_EQ(LockName(GFX_SIMULATOR, true), "sim");
    struct Case {
        GfxVendor backend;
        uint32_t port;
        const char* name;
        const char* text;
    };
    for (const Case& c :
         {Case{GFX_SIMULATOR, 3, "", "3"}, Case{GFX_LINUX, 2, "card0-DP-2", "2 (card0-DP-2)"},
          Case{GFX_LINUX, 0x10100, "", "0x00010100"}, Case{GFX_INTEL, 0x1F, "", "0x1F"},
          Case{GFX_INTEL_IGCL, 0x10100, "", "0x00010100"}, Case{GFX_NVIDIA, 5, "", "0x00000005"},
          Case{GFX_AMD, 0x10002, "", "0x00010002"}})
        EXPECT_EQ(PortText(c.backend, c.port, c.name), c.text) << NameOf(c.backend);
    // The width grows in steps of 2, 4 and 8 digits: 0x1F fits two, 0x100 needs four and 0x10000
    // goes straight to eight.
    EXPECT_EQ(PortText(PortFormat::Window, 0x1F), "0x1F");
    EXPECT_EQ(PortText(PortFormat::Window, 0x100), "0x0100");
    EXPECT_EQ(PortText(PortFormat::Window, 0x10000), "0x00010000");
}

// A station's chips each run a backend of their own over one library: each
// call into a library with one lock waits for the process's turn at it, the
// chips' own paths (simulator, kernel) for nothing.
TEST(BackendTableTest, EachChipsBackendOnALibraryLockTakesTheProcesssTurnAtIt) {
    for (const BackendPath& path : kBackendPaths) {
        LibraryTurn* turn = DriverLibraryTurn(path.vendor);
        EXPECT_EQ(turn != nullptr, RowOf(path.vendor).oneLibraryLock) << path.name;
        if (turn == nullptr) continue;
        // The same object, not merely an equal one: backends on one library must queue at one
        // turn.
        EXPECT_EQ(turn, &LibraryTurn::Of(DriverLibraryLock(path.vendor))) << path.name;
        simknobs::SimSetup setup;
        std::string error;
        ASSERT_TRUE(simknobs::ParseSimKnobs("app,clock=virtual", setup, error)) << error;
        VirtualClock clock;
        const std::unique_ptr<BackendSet> set = MakeBackendSet(clock, path.vendor, &setup);
        const std::shared_ptr<GfxLib> chip = set->NewInstance(path.vendor, clock);
        ASSERT_NE(chip, nullptr) << path.name;
        uint32_t port = 0;
        std::wstring report;
        // Init and the scan come before Take: they call into the library too, and this thread
        // would wait for a turn it holds itself.
        ASSERT_EQ(chip->Init(), GFX_OK) << path.name;
        ASSERT_EQ(chip->ScanPorts(PROBE_BRANCH_ID, &port, 0, report), GFX_OK) << path.name;

        turn->Take();  // another chip's call
        // Atomic because both threads use it while the reader runs; the plain read status is
        // looked at only after join.
        std::atomic<bool> done = false;
        GfxStatus read = GFX_DRIVER_ERROR;
        uint8_t revision = 0;
        std::thread reader([&] {
            read = chip->NativeAuxRead(0x00000, &revision, 1);
            done = true;
        });
        // A backend that takes no turn reads at once.
        while (turn->Waiting() == 0 && !done)
            std::this_thread::yield();
        // The loop ended with the reader either queued or finished, and only the first is right.
        // EXPECT, not ASSERT: returning here would destroy a joinable thread and end the program.
        EXPECT_FALSE(done) << path.name << ": read without its turn";
        // Given back before join, or the reader would never finish.
        turn->Give();
        reader.join();
        EXPECT_EQ(read, GFX_OK) << path.name;
        EXPECT_EQ(turn->Waiting(), 0u) << path.name;
        chip->Uninit();
    }
}

}  // namespace
}  // namespace sorv
