#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/simulated_run.h"
#include "app/update_prediction.h"
#include "cli/station/time_left.h"
#include "images/sample_images.h"
#include "linkcheck/link_check.h"
#include "linkcheck/link_verdict.h"
#include "tests/support/sim_bench.h"

namespace sorv {
namespace {

using linkcheck::Verdict;

// The verdict at and past each threshold, and its reason in the words the
// support report quotes.
TEST(LinkVerdictTest, ThresholdsAndReasons) {
    const auto reads = [](int n, double us) {
        linkcheck::LinkMeasure m;
        m.tried = static_cast<uint32_t>(n);
        for (int i = 0; i < n; ++i)
            m.answered.push_back({us, 200});
        m.medianUs = m.p99Us = m.maxUs = m.meanUs = us;
        return m;
    };
    linkcheck::LinkMeasure failing = reads(397, 200);
    failing.tried = 400;
    failing.failed = 3;
    failing.failures = {{"ETIMEDOUT", GFX_DRIVER_ERROR, 110, "pread", 3}};
    linkcheck::LinkMeasure mixed = failing;
    mixed.failures = {{"ETIMEDOUT", GFX_DRIVER_ERROR, 110, "pread", 2},
                      {"NACK", GFX_DRIVER_ERROR, 32, "NACK", 1}};
    linkcheck::LinkMeasure spiky = reads(200, 200);
    for (int i = 0; i < 3; ++i)
        spiky.answered[i].us = 8200;  // 1.5 % of the reads, 41 × the model
    spiky.p99Us = 8200;
    const struct {
        const char* what;
        linkcheck::LinkMeasure m;
        double pauseUs;
        Verdict verdict;
        std::string reason;
    } cases[] = {
        {"clean", reads(200, 200), 0, Verdict::Good,
         "200 reads, none failed; median 0.20 ms, 1.0 × a good link's time"},
        {"3 × the model is still good", reads(200, 600), 0, Verdict::Good,
         "200 reads, none failed; median 0.60 ms, 3.0 × a good link's time"},
        {"slow", reads(200, 700), 0, Verdict::Marginal, "median 0.70 ms, 3.5 × a good link's time"},
        {"slow, but the backend's own pause", reads(200, 1200), 1000, Verdict::Good,
         "200 reads, none failed; median 1.2 ms, 1.0 × a good link's time"},
        {"spikes", spiky, 0, Verdict::Marginal, "99th percentile 8.2 ms, 41 × a good link's time"},
        {"failures", failing, 0, Verdict::Poor, "3 of 400 reads failed with ETIMEDOUT"},
        {"failures of two kinds", mixed, 0, Verdict::Poor,
         "3 of 400 reads failed (2 ETIMEDOUT, 1 NACK)"},
        {"nothing read", linkcheck::LinkMeasure{}, 0, Verdict::Poor, "no read was made"},
        {"one read", reads(1, 200), 0, Verdict::Good,
         "1 read, none failed; median 0.20 ms, 1.0 × a good link's time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const linkcheck::Judgement j = linkcheck::Judge(c.m, c.pauseUs);
        EXPECT_EQ(j.verdict, c.verdict);
        EXPECT_EQ(j.reason, c.reason);
    }
}

// A failure is named by the backend's own word for it.
TEST(LinkVerdictTest, FailureKindsAreTheBackendsWords) {
    const struct {
        GfxStatus status;
        int32_t code;
        const wchar_t* text;
        const char* kind;
    } cases[] = {
        {GFX_DRIVER_ERROR, 0x20, L"NativeAuxRead... failed! (NACK)", "NACK"},
        {GFX_DRIVER_ERROR, 110,
         L"pread /dev/drm_dp_aux0 (ETIMEDOUT: Connection timed out): no reply (i915)", "ETIMEDOUT"},
        {GFX_DRIVER_ERROR, 5, L"NativeAuxRead... failed! (5)", "status 5"},
        {GFX_DRIVER_ERROR, 1, L"NativeAuxRead... failed!", "code 0x1"},
        {GFX_BAD_REPLY, 0, L"", "bad reply"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linkcheck::FailureKindOf(c.status, c.code, c.text), c.kind) << c.kind;
}

// The check reads the two ranges in turn and times each on the clock it is
// given: on the simulator's link model exactly the model, a slow link's
// latency on top, and a failed read counted by kind.
TEST(LinkCheckTest, ReadsOnlyAndTimesEachRead) {
    test::SimBench clean;
    const linkcheck::LinkMeasure m = linkcheck::MeasureLink(clean.gfx, clean.clock, 10);
    EXPECT_EQ(m.tried, 10u);
    EXPECT_EQ(m.failed, 0u);
    EXPECT_EQ(m.medianUs, 204);  // 12 bytes: 108 + 8 × 12
    EXPECT_EQ(m.maxUs, 236);     // 16 bytes
    EXPECT_EQ(m.modelUs, 220);
    for (const sim::Transaction& t : clean.chip.Traffic())
        EXPECT_EQ(t.kind, sim::TxKind::NativeRead);

    test::SimBench slow({.latencyUs = 1000}, {.aux = {{.op = sim::AuxOp::Read, .every = 5}}});
    const linkcheck::LinkMeasure s = linkcheck::MeasureLink(slow.gfx, slow.clock, 20);
    EXPECT_EQ(s.failed, 2u);  // each 5th read of 0x00000: the 5th and 10th of its 10
    ASSERT_EQ(s.failures.size(), 1u);
    EXPECT_EQ(s.failures[0].kind, "NACK");
    EXPECT_EQ(s.medianUs, 1204);
}

// The prediction: the dry run's own time on a good link, and each
// transaction slower by what the check measured beyond the model; the
// vendor libraries' pauses before each transaction counted in.
TEST(UpdatePredictionTest, SlowerByEachTransactionsExtra) {
    const std::vector<uint8_t> fw = MakeSampleFw({});
    const std::vector<uint8_t> driver = MakeSampleDriver({.segments = {6000}});
    for (const BackendPath& path : kBackendPaths) {
        SCOPED_TRACE(path.name);
        const UpdatePrediction good = PredictUpdate(path.vendor, false, {}, fw, 0, 0);
        ASSERT_TRUE(good.ok);
        EXPECT_DOUBLE_EQ(good.seconds, good.modelSeconds);
        EXPECT_GT(good.transactions, 600000u / 16);
        const UpdatePrediction slow = PredictUpdate(path.vendor, false, {}, fw, 0, 500);
        ASSERT_TRUE(slow.ok);
        // A read of the check that takes two transactions (the kernel's
        // probe first) spreads its extra over both.
        const double perTransaction = 500e-6 / ModelPath(path.vendor).transactionsPerRead;
        EXPECT_NEAR(slow.seconds - slow.modelSeconds, good.transactions * perTransaction,
                    good.seconds * 0.01);
        EXPECT_LT(slow.sendingSeconds, slow.seconds);
        EXPECT_GT(slow.sendingSeconds, good.transactions * perTransaction * 0.8);
        // A chip in iROM mode takes the driver first.
        const UpdatePrediction irom = PredictUpdate(path.vendor, true, driver, fw, 0, 0);
        ASSERT_TRUE(irom.ok);
        EXPECT_GT(irom.seconds, good.seconds);
    }
    EXPECT_FALSE(PredictUpdate(GFX_SIMULATOR, true, {}, fw, 0, 0).ok);  // no driver
    // NVIDIA waits 1 ms before every transaction, AMD 0.7 ms before a write.
    const UpdatePrediction sim = PredictUpdate(GFX_SIMULATOR, false, {}, fw, 0, 0);
    const UpdatePrediction nvidia = PredictUpdate(GFX_NVIDIA, false, {}, fw, 0, 0);
    const UpdatePrediction amd = PredictUpdate(GFX_AMD, false, {}, fw, 0, 0);
    EXPECT_NEAR(nvidia.seconds - sim.seconds, sim.transactions * 1e-3, 1.0);
    EXPECT_NEAR(amd.seconds - sim.seconds, 600000 / 16 * 0.7e-3, 1.0);
    EXPECT_DOUBLE_EQ(ModelPath(GFX_NVIDIA).readUs, ModelPath(GFX_SIMULATOR).readUs + 1000);
}

TEST(TimeLeftTest, PredictionUntilTheRateHasSettled) {
    const struct {
        const char* what;
        uint64_t left, moved;
        double seconds, predicted;
        const char* text;
    } cases[] = {
        {"nothing tells yet", 1000, 0, 0, 0, "--:--"},
        {"the rate, after half a second", 1000, 100, 1.0, 0, "0:10"},
        {"a prediction from the first line", 60000, 0, 0, 0.002, "2:00"},
        {"the prediction while the rate settles", 60000, 100, 1.0, 0.002, "2:00"},
        {"then the rate", 60000, 1000, 4.0, 0.002, "4:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::TimeLeftText(c.left, c.moved, c.seconds, c.predicted), c.text) << c.what;
    }
}

}  // namespace
}  // namespace sorv
