/*
 * Runs InitGraphicsAdapter over tables of fake backends and checks its result, the report text,
 * the backend left active, the port number and how often each fake was initialized. A table row
 * says how the three vendors' fakes behave and what must come out; the test body builds the
 * backends that row has, makes one call and compares. A separate test with a simulator entry shows
 * that the automatic scan passes it over while a request by name takes it. The fakes record their
 * calls, so the checks can also prove that a backend was left untouched.
 */
#include <gtest/gtest.h>

#include <optional>

#include "gfx/adapter_selection.h"
#include "tests/support/fake_gfx.h"

#include "tests/support/case_name.h"

namespace sorv {
namespace {

using test::FakeGfx;
using B = FakeGfx::Behaviour;

// The initError text comes back in the report after the vendor name, as in "NVidia: NVAPI not
// found".
const B kNvFails{.vendor = L"NVidia", .initOk = false, .initError = L"NVAPI not found"};
const B kAmdFails{.vendor = L"AMD", .initOk = false, .initError = L"ADL not found"};
const B kIntelFails{.vendor = L"Intel", .initOk = false, .initError = L"No Intel driver"};
// Adapter and driver fill the bracket in the report: "NVidia [GeForce RTX  Driver ver: 551.23]".
// Without a driver it shrinks to "Intel [Iris Xe]", and with neither it is dropped, leaving "AMD:
// Init done".
const B kNvNoPort{.vendor = L"NVidia",
                  .adapter = L"GeForce RTX",
                  .driver = L"551.23",
                  .scanText = L"  port 1: not found\r\n"};
const B kAmdNoPort{.vendor = L"AMD", .scanText = L"  no port\r\n"};
const B kIntelNoPort{.vendor = L"Intel", .adapter = L"Iris Xe", .scanText = L"  none\r\n"};
// The port ID differs from the 7 the test starts with, so a written port can be told from an
// untouched one.
const B kAmdFound{
    .vendor = L"AMD", .portFound = true, .portId = 0x1234, .scanText = L"  port found\r\n"};

struct SelectionCase {
    const char* name;
    GfxVendor selector;
    std::optional<B> nvidia, amd, intel;  // nullopt: not in the table
    AdapterResult result;
    int active;  // 0 none, else 1 NVIDIA, 2 AMD, 3 Intel
    const wchar_t* report;
    // Expected Init calls in the order NVIDIA, AMD, Intel; 0 both for a backend that is not in the
    // table and for one the scan must not reach.
    int initCalls[3];
};

// The automatic rows fix some less obvious rules. With NVIDIA started but the later two failing,
// the result is still ADAPTER_INIT_FAILED although NVIDIA stays active. When all three start
// without a port, the last one is active. A missing NVIDIA entry ends the scan at once, even
// though AMD would have found a port. A vendor asked for by name stays active even when its
// initialization fails, whereas an automatic scan in which nothing starts leaves none.
const SelectionCase kCases[] = {
    {"AutoNothingStarts",
     GFX_AUTO,
     kNvFails,
     kAmdFails,
     kIntelFails,
     ADAPTER_INIT_FAILED,
     0,
     L"Graphics adapter initialization:\r\nAuto scan graphics adapter...\r\n"
     L"  NVidia: NVAPI not found\r\n  AMD: ADL not found\r\n  Intel: No Intel driver\r\n",
     {1, 1, 1}},
    {"AutoFallsBackToFirstStarted",
     GFX_AUTO,
     kNvNoPort,
     kAmdFails,
     kIntelFails,
     ADAPTER_INIT_FAILED,
     1,
     L"Graphics adapter initialization:\r\nAuto scan graphics adapter...\r\n"
     L"  NVidia [GeForce RTX  Driver ver: 551.23]: Init done\r\n  port 1: not found\r\n"
     L"  AMD: ADL not found\r\n  Intel: No Intel driver\r\n",
     {1, 1, 1}},
    {"AutoLastStartedWithoutPortStays",
     GFX_AUTO,
     kNvNoPort,
     kAmdNoPort,
     kIntelNoPort,
     ADAPTER_PORT_NOT_FOUND,
     3,
     L"Graphics adapter initialization:\r\nAuto scan graphics adapter...\r\n"
     L"  NVidia [GeForce RTX  Driver ver: 551.23]: Init done\r\n  port 1: not found\r\n"
     L"  AMD: Init done\r\n  no port\r\n"
     L"  Intel [Iris Xe]: Init done\r\n  none\r\n",
     {1, 1, 1}},
    {"AutoStopsAtFirstPortFound",
     GFX_AUTO,
     kNvFails,
     kAmdFound,
     kIntelNoPort,
     ADAPTER_CONNECTED,
     2,
     L"Graphics adapter initialization:\r\nAuto scan graphics adapter...\r\n"
     L"  NVidia: NVAPI not found\r\n  AMD: Init done\r\n  port found\r\n",
     {1, 1, 0}},
    {"NamedVendorStopsAtInitFailure",
     GFX_NVIDIA,
     kNvFails,
     kAmdFound,
     kIntelNoPort,
     ADAPTER_INIT_FAILED,
     1,
     L"Graphics adapter initialization:\r\n  NVidia: NVAPI not found\r\n",
     {1, 0, 0}},
    {"NamedVendorWithoutPort",
     GFX_INTEL,
     kNvNoPort,
     kAmdFound,
     kIntelNoPort,
     ADAPTER_PORT_NOT_FOUND,
     3,
     L"Graphics adapter initialization:\r\n  Intel [Iris Xe]: Init done\r\n  none\r\n",
     {0, 0, 1}},
    {"NamedVendorConnects",
     GFX_AMD,
     kNvNoPort,
     kAmdFound,
     kIntelNoPort,
     ADAPTER_CONNECTED,
     2,
     L"Graphics adapter initialization:\r\n  AMD: Init done\r\n  port found\r\n",
     {0, 1, 0}},
    {"NamedVendorNotBuilt",
     GFX_AMD,
     kNvNoPort,
     std::nullopt,
     kIntelNoPort,
     ADAPTER_NO_BACKEND,
     0,
     L"Graphics adapter initialization:\r\n  No available declaration for Gfx LIB! (2)\r\n",
     {0, 0, 0}},
    {"AutoWithFirstNotBuilt",
     GFX_AUTO,
     std::nullopt,
     kAmdFound,
     kIntelNoPort,
     ADAPTER_NO_BACKEND,
     0,
     L"Graphics adapter initialization:\r\nAuto scan graphics adapter...\r\n"
     L"  No available declaration for Gfx LIB! (1)\r\n",
     {0, 0, 0}},
};

class AdapterSelectionTest : public testing::TestWithParam<SelectionCase> {};

TEST_P(AdapterSelectionTest, ReportsResultAndActiveBackend) {
    const SelectionCase& c = GetParam();
    // The table keeps raw pointers into this array, so the fakes sit in fixed slots that do not
    // move and that outlive the call.
    std::optional<FakeGfx> backends[3];
    std::vector<GfxCandidate> table;
    const std::optional<B>* behaviours[3] = {&c.nvidia, &c.amd, &c.intel};
    const GfxVendor selectors[3] = {GFX_NVIDIA, GFX_AMD, GFX_INTEL};
    for (int i = 0; i < 3; ++i) {
        // A vendor without a behaviour gets no table entry, and its empty slot counts as zero
        // calls below.
        if (!*behaviours[i]) continue;
        backends[i].emplace(**behaviours[i]);
        table.push_back({selectors[i], "fake", &*backends[i]});
    }

    // Stands for the user's port setting: every scan must see it, and it must survive unless a
    // port is found.
    uint32_t port = 7;
    std::wstring report = L"old text";
    GfxLib* active = reinterpret_cast<GfxLib*>(&port);  // must be overwritten
    const AdapterResult result = InitGraphicsAdapter(table, c.selector, &port, report, active,
                                                     PROBE_BRANCH_ID, 0, kVendorAutoScanOrder);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(report, c.report);
    // The row counts from 1, the array from 0: active 2 means backends[1], AMD.
    GfxLib* expectedActive = c.active == 0 ? nullptr : &*backends[c.active - 1];
    EXPECT_EQ(active, expectedActive);
    for (int i = 0; i < 3; ++i) {
        const int calls = backends[i] ? backends[i]->initCalls : 0;
        EXPECT_EQ(calls, c.initCalls[i]) << "backend " << i + 1;
        // A fake that was never scanned holds no scan arguments to compare.
        if (!backends[i] || backends[i]->scanCalls == 0) continue;
        // Every scan probes by branch ID and sees the user's port setting.
        EXPECT_EQ(backends[i]->scanMode, PROBE_BRANCH_ID);
        EXPECT_EQ(backends[i]->scanDdcAddress, 0);
        EXPECT_EQ(backends[i]->scanPortSeen, 7u);
    }
    // kAmdFound is the one fake that connects, hence the single expected ID; any other result must
    // leave the 7 in place.
    EXPECT_EQ(port, result == ADAPTER_CONNECTED ? 0x1234u : 7u);
}

INSTANTIATE_TEST_SUITE_P(Table, AdapterSelectionTest, testing::ValuesIn(kCases),
                         test::CaseName<SelectionCase>);

TEST(AdapterSelectionTest, OwnBackendsAreChosenOnlyByName) {
    // This fake would connect if tried, so ADAPTER_NO_BACKEND together with zero Init calls proves
    // that the automatic scan skipped it.
    FakeGfx sim(B{.vendor = L"Simulator", .portFound = true, .portId = 1});
    const GfxCandidate table[] = {{GFX_SIMULATOR, "sim", &sim}};
    uint32_t port = 0;
    std::wstring report;
    GfxLib* active = nullptr;
    EXPECT_EQ(InitGraphicsAdapter(table, GFX_AUTO, &port, report, active, PROBE_BRANCH_ID, 0,
                                  kVendorAutoScanOrder),
              ADAPTER_NO_BACKEND);
    EXPECT_EQ(sim.initCalls, 0);
    // The same report string is passed again: the comparison below holds only if the text of the
    // first call was replaced.
    EXPECT_EQ(InitGraphicsAdapter(table, GFX_SIMULATOR, &port, report, active), ADAPTER_CONNECTED);
    EXPECT_EQ(active, &sim);
    EXPECT_EQ(report, L"Graphics adapter initialization:\r\n  Simulator: Init done\r\n");
}

}  // namespace
}  // namespace sorv
