#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/port_locks.h"
#include "app/simulated_run.h"
#include "app/update_prediction.h"
#include "cli/station/lock_group.h"
#include "cli/station/station_chip.h"
#include "cli/station/time_left.h"
#include "images/sample_images.h"
#include "linkcheck/link_check.h"
#include "linkcheck/link_verdict.h"
#include "platform/virtual_clock.h"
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

// Which chips share a lock: every chip on one vendor library, none on our
// simulator or the kernel's channels, each chip its own path there.
TEST(SharedLockTest, TheChipsOfOneDriverLibrary) {
    EXPECT_EQ(DriverLibraryLock(GFX_SIMULATOR), "");
    EXPECT_EQ(DriverLibraryLock(GFX_LINUX), "");
    EXPECT_EQ(DriverLibraryLock(GFX_REPLAY), "");
    const std::vector<std::string> locks = {
        DriverLibraryLock(GFX_NVIDIA), DriverLibraryLock(GFX_AMD), DriverLibraryLock(GFX_INTEL),
        DriverLibraryLock(GFX_INTEL_IGCL)};
    for (size_t i = 0; i < locks.size(); ++i) {
        EXPECT_FALSE(locks[i].empty());
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(locks[i], locks[j]);  // both Intel paths included: two libraries
    }
}

// A chip beside a slow one on a shared lock waits behind the slow chip's
// transactions: its prediction takes in the slow link's time, where its
// own check alone saw a good link; alone, the prediction is the single one.
TEST(SharedLockTest, APredictionBesideASlowChipTakesItsLinkTime) {
    const std::vector<uint8_t> fw = MakeSampleFw({});
    const std::vector<uint8_t> none;
    const SharedChip fast{false, &none, &fw, 0, 0};
    const SharedChip slow{false, &none, &fw, 0, 500};
    for (const GfxVendor v : {GFX_NVIDIA, GFX_AMD, GFX_INTEL, GFX_INTEL_IGCL}) {
        SCOPED_TRACE(NameOf(v));
        const UpdatePrediction fastAlone = PredictUpdate(v, false, none, fw, 0, 0);
        const UpdatePrediction slowAlone = PredictUpdate(v, false, none, fw, 0, 500);
        const std::vector<UpdatePrediction> one = PredictSharedUpdates(v, {fast});
        ASSERT_EQ(one.size(), 1u);
        EXPECT_DOUBLE_EQ(one[0].seconds, fastAlone.seconds);

        const std::vector<UpdatePrediction> two = PredictSharedUpdates(v, {fast, slow});
        ASSERT_EQ(two.size(), 2u);
        ASSERT_TRUE(two[0].ok && two[1].ok);
        EXPECT_DOUBLE_EQ(two[0].modelSeconds, fastAlone.modelSeconds);
        EXPECT_EQ(two[0].transactions, fastAlone.transactions);
        // The slow chip sets the pace: the fast one ends no earlier than
        // the slow one alone would, less its chip's own waits it overlaps.
        const double slowLink = slowAlone.seconds - slowAlone.modelSeconds;
        EXPECT_GT(two[0].seconds, fastAlone.seconds + 0.5 * slowLink);
        EXPECT_LE(two[0].seconds, slowAlone.seconds + (fastAlone.seconds - fastAlone.modelSeconds) +
                                      fastAlone.seconds * 0.5);
        EXPECT_GE(two[1].seconds, slowAlone.seconds - 1e-6);
        EXPECT_GT(two[0].sendingSeconds, fastAlone.sendingSeconds);
        // Three: the two fast chips alike, each behind the slow one.
        const std::vector<UpdatePrediction> three = PredictSharedUpdates(v, {fast, slow, fast});
        EXPECT_NEAR(three[0].seconds, three[2].seconds, three[0].seconds * 0.05);
        EXPECT_GT(three[2].seconds, two[0].seconds * 0.99);
    }
    // No library pause on IGCL: each of the fast chip's transactions waits
    // out one of the slow chip's, link time and all.
    const UpdatePrediction fastAlone = PredictUpdate(GFX_INTEL_IGCL, false, none, fw, 0, 0);
    const std::vector<UpdatePrediction> igcl = PredictSharedUpdates(GFX_INTEL_IGCL, {fast, slow});
    const double perTransaction = 500e-6 / ModelPath(GFX_INTEL_IGCL).transactionsPerRead;
    EXPECT_GT(igcl[0].seconds - fastAlone.seconds, fastAlone.transactions * perTransaction * 0.9);
}

// Three chips on one lock that start a few milliseconds apart: a quick chip
// that comes to the lock right behind the slow one keeps its pace to the
// end (both quick ones end with it); ahead of it, each gets further ahead
// at every window. The order is the start's alone.
TEST(SharedLockTest, AQuickChipStartedBehindTheSlowOneKeepsItsPace) {
    const std::vector<uint8_t> fw = MakeSampleFw({});
    const std::vector<uint8_t> none;
    for (const GfxVendor v : {GFX_INTEL, GFX_INTEL_IGCL}) {
        SCOPED_TRACE(NameOf(v));
        const auto chip = [&](double extraUs, double after) {
            SharedChip c{false, &none, &fw, 0, extraUs};
            c.startAfterSeconds = after;
            return c;
        };
        const std::vector<UpdatePrediction> slowFirst =
            PredictSharedUpdates(v, {chip(0, 0.01), chip(500, 0), chip(0, 0.02)});
        const std::vector<UpdatePrediction> quickFirst =
            PredictSharedUpdates(v, {chip(0, 0), chip(500, 0.02), chip(0, 0.01)});
        for (const auto* p : {&slowFirst, &quickFirst})
            ASSERT_TRUE((*p)[0].ok && (*p)[1].ok && (*p)[2].ok);
        // Each from its own start: behind the slow one, a quick chip ends
        // when it does (its own later start aside).
        for (const size_t quick : {size_t{0}, size_t{2}}) {
            const double after = quick == 0 ? 0.01 : 0.02;
            EXPECT_NEAR(slowFirst[quick].seconds + after, slowFirst[1].seconds, 0.05);
            EXPECT_LT(quickFirst[quick].seconds, quickFirst[1].seconds * 0.97);
        }
    }
}

// A chip started beside a slow one already under way meets only what is left
// of its run: shorter than beside it from the start, longer than alone, and
// alone once the slow one has ended. A chip already running grows by the
// slow one that joins it, from where it was.
TEST(SharedLockTest, ALateChipMeetsWhatIsLeftOfTheRunsBesideIt) {
    const std::vector<uint8_t> fw = MakeSampleFw({});
    const std::vector<uint8_t> none;
    for (const GfxVendor v : {GFX_NVIDIA, GFX_AMD, GFX_INTEL_IGCL}) {
        SCOPED_TRACE(NameOf(v));
        const UpdatePrediction fastAlone = PredictUpdate(v, false, none, fw, 0, 0);
        const UpdatePrediction slowAlone = PredictUpdate(v, false, none, fw, 0, 500);
        const double together = PredictSharedUpdates(v, {SharedChip{false, &none, &fw, 0, 0},
                                                         SharedChip{false, &none, &fw, 0, 500}})[0]
                                    .seconds;
        const double halfway = slowAlone.seconds / 2;
        // The fast chip starts at 100 s on the run's clock.
        const struct {
            const char* what;
            double slowStart, slowEnd;
            double least, most;  // the fast chip's prediction
        } cases[] = {
            {"started with it", 100, -1, together, together},
            {"half done", 100 - halfway, -1, fastAlone.seconds + 1, together - 1},
            {"ended before", 100 - halfway, 99, fastAlone.seconds, fastAlone.seconds},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const std::vector<UpdatePrediction> p = PredictSharedUpdates(
                v, {SharedChip{false, &none, &fw, 0, 0, 100},
                    SharedChip{false, &none, &fw, 0, 500, c.slowStart, c.slowEnd}});
            ASSERT_TRUE(p[0].ok && p[1].ok);
            EXPECT_GE(p[0].seconds, c.least - 1e-6);
            EXPECT_LE(p[0].seconds, c.most + 1e-6);
            EXPECT_EQ(p[0].payloadLeftShare, 1);
            EXPECT_DOUBLE_EQ(p[0].sendingLeftSeconds, p[0].sendingSeconds);
        }
        // Its check, just before its start, waited behind the slow chip's
        // transactions: that wait, as the runs side by side give it, comes
        // off its link's measure, never below the link it has.
        SharedChip checked{false, &none, &fw, 0, 400, 100};
        checked.checkReads = 200;
        checked.checkStartSeconds = 99.5;
        SharedChip unchecked = checked;
        unchecked.checkReads = 0;
        const SharedChip slowHalf{false, &none, &fw, 0, 500, 100 - halfway};
        const double clean =
            PredictSharedUpdates(v, {SharedChip{false, &none, &fw, 0, 0, 100}, slowHalf})[0]
                .seconds;
        const double corrected = PredictSharedUpdates(v, {checked, slowHalf})[0].seconds;
        EXPECT_LT(corrected, PredictSharedUpdates(v, {unchecked, slowHalf})[0].seconds - 1);
        EXPECT_GE(corrected, clean - 1e-6);
        // The same beside a chip in boot-ROM mode, whose images differ: each
        // check is set from its own chip's dry run.
        const std::vector<uint8_t> driver = MakeSampleDriver({});
        const SharedChip bootRomHalf{true, &driver, &fw, 0, 500, 100 - halfway};
        EXPECT_LT(PredictSharedUpdates(v, {checked, bootRomHalf})[0].seconds,
                  PredictSharedUpdates(v, {unchecked, bootRomHalf})[0].seconds - 1);
        // The fast chip, half done when the slow one joins: slower than
        // alone, not as slow as beside it from the start, the rest of its
        // payload moving from there on.
        const std::vector<UpdatePrediction> joined =
            PredictSharedUpdates(v, {SharedChip{false, &none, &fw, 0, 0, 0},
                                     SharedChip{false, &none, &fw, 0, 500, fastAlone.seconds / 2}});
        EXPECT_GT(joined[0].seconds, fastAlone.seconds + 1);
        EXPECT_LT(joined[0].seconds, together - 1);
        EXPECT_GT(joined[0].payloadLeftShare, 0.3);
        EXPECT_LT(joined[0].payloadLeftShare, 0.7);
        EXPECT_GT(joined[0].sendingLeftSeconds,
                  fastAlone.sendingSeconds * joined[0].payloadLeftShare + 1);
        EXPECT_LT(joined[0].sendingLeftSeconds, joined[0].sendingSeconds);
    }
}

// A running chip's prediction brought up to date: its time left is the rest
// of its sending time over the bytes it still sends, from now; a prediction
// with nothing left to send leaves the rate as it was.
TEST(StationTimeLeftTest, ABroughtUpToDatePredictionSetsTheTimeLeftFromNow) {
    const struct {
        double payloadLeft, sendingLeft;
        const char* left;  // of the 600 bytes still to send
    } cases[] = {
        {0.5, 30, "0:30"},  // half the payload, 600 bytes, in 30 s
        {0, 30, "0:12"},    // as before: 0.02 s a byte
        {0.5, 0, "0:12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        cli::ChipRun run;
        run.predictedBytes = 1200;
        run.predictedSecondsPerByte = 0.02;
        run.linkChecked = true;
        run.started = true;
        run.label = "amd port 1";
        run.engine.bytesTotal = 1200;
        run.engine.bytesSent = 600;
        run.sendingSeconds = 12;
        UpdatePrediction p;
        p.ok = true;
        p.payloadLeftShare = c.payloadLeft;
        p.sendingLeftSeconds = c.sendingLeft;
        cli::TakePrediction(run, p);
        EXPECT_EQ(run.rateFromSent, 600u);
        EXPECT_EQ(run.rateFromSeconds, 12);
        // The rate seen before does not count: the prediction's until the
        // new rate has settled.
        EXPECT_NE(cli::ProgressLine(run, 200).find(std::string(c.left) + " left"),
                  std::string::npos)
            << cli::ProgressLine(run, 200);
    }
}

// A chip that joins the lock later gets the runs beside it with their starts,
// one that has ended with its end until no running chip met it, and hands the
// chips already running their new predictions; those it started with, none.
TEST(SharedLockTest, AChipJoiningLaterGetsTheOthersWhereTheyAre) {
    VirtualClock clock;
    cli::LockGroup group(&clock);
    const std::atomic<bool> stop{false};
    int chips[4];
    const auto check = [&](int i) {
        group.Join(&chips[i]);
        return group.CheckInTurn(
            &chips[i],
            [&] { return std::optional<SharedChip>(SharedChip{.extraUsPerRead = i * 1.0}); }, stop);
    };
    const auto starts = [](const std::vector<SharedChip>& got) {
        std::vector<std::pair<double, double>> s;
        for (const SharedChip& c : got)
            s.emplace_back(c.startSeconds, c.endSeconds);
        return s;
    };
    using Spans = std::vector<std::pair<double, double>>;
    EXPECT_EQ(starts(check(0)), (Spans{{0, -1}}));
    clock.AdvanceUs(20'000'000);
    const std::vector<SharedChip> second = check(1);
    EXPECT_EQ(starts(second), (Spans{{20, -1}, {0, -1}}));
    UpdatePrediction mine, first;
    mine.ok = first.ok = true;
    first.seconds = 61;
    group.Predicted(&chips[1], {mine, first});
    EXPECT_FALSE(group.TakeNewPrediction(&chips[1]));
    const std::optional<UpdatePrediction> firstNew = group.TakeNewPrediction(&chips[0]);
    ASSERT_TRUE(firstNew);
    EXPECT_EQ(firstNew->seconds, 61);
    EXPECT_FALSE(group.TakeNewPrediction(&chips[0]));  // taken once
    group.Predicted(&chips[1], {mine, first});
    EXPECT_FALSE(group.TakeNewPrediction(&chips[0]));  // not new
    clock.AdvanceUs(10'000'000);
    group.Leave(&chips[0]);
    clock.AdvanceUs(10'000'000);
    // The first chip ended at 30 s, met by the second, still running.
    const std::vector<SharedChip> third = check(2);
    EXPECT_EQ(starts(third), (Spans{{40, -1}, {20, -1}, {0, 30}}));
    EXPECT_EQ(third[2].extraUsPerRead, 0);
    clock.AdvanceUs(10'000'000);
    group.Leave(&chips[1]);
    clock.AdvanceUs(10'000'000);
    // No running chip met the first any more.
    EXPECT_EQ(starts(check(3)), (Spans{{60, -1}, {40, -1}, {20, 50}}));
}

// The checks of chips on one lock take turns, each after every chip that
// started with it has come to its check or left; each then gets the inputs
// of the others that will run, a chip with a poor link left out.
TEST(SharedLockTest, ChecksTakeTurnsAndEachGetsTheOthers) {
    const std::vector<uint8_t> fw = MakeSampleFw({});
    cli::LockGroup group;
    int chips[4];
    for (int& c : chips)
        group.Join(&c);
    std::atomic<int> checking{0};
    std::atomic<bool> overlapped{false};
    const std::atomic<bool> stop{false};
    std::vector<std::vector<SharedChip>> got(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            got[i] = group.CheckInTurn(
                &chips[i],
                [&]() -> std::optional<SharedChip> {
                    if (++checking > 1) overlapped = true;
                    std::this_thread::yield();
                    --checking;
                    if (i == 2) return std::nullopt;  // a poor link: it will not run
                    return SharedChip{false, nullptr, &fw, 0, 100.0 * (i + 1)};
                },
                stop);
        });
    }
    // The fourth never comes to a check (already current, say).
    threads.emplace_back([&] { group.Leave(&chips[3]); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(got[0].size(), 2u);
    EXPECT_EQ(got[0][0].extraUsPerRead, 100);
    EXPECT_EQ(got[0][1].extraUsPerRead, 200);
    ASSERT_EQ(got[1].size(), 2u);
    EXPECT_EQ(got[1][0].extraUsPerRead, 200);
    EXPECT_EQ(got[1][1].extraUsPerRead, 100);
    EXPECT_TRUE(got[2].empty());
}

// The chips that checked together start the quickest link first, a step
// apart, each once all of them have their prediction; a chip started later
// beside them is not held back.
TEST(SharedLockTest, ChipsThatCheckedTogetherStartQuickestFirst) {
    VirtualClock clock;
    cli::LockGroup group(&clock);
    const std::atomic<bool> stop{false};
    int chips[4];
    const double extra[] = {300, 0, 700, 0};
    for (int i = 0; i < 3; ++i)
        group.Join(&chips[i]);
    std::vector<std::vector<SharedChip>> got(3);
    std::vector<double> started(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            got[i] = group.CheckInTurn(
                &chips[i],
                [&] { return std::optional<SharedChip>(SharedChip{.extraUsPerRead = extra[i]}); },
                stop);
            group.StartInTurn(&chips[i], stop);
            started[i] = static_cast<double>(clock.ElapsedUs()) / 1e6;
        });
    }
    for (std::thread& t : threads)
        t.join();
    const double after[] = {0.01, 0, 0.02};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].size(), 3u);
        EXPECT_DOUBLE_EQ(got[i][0].startAfterSeconds, after[i]);
    }
    // The virtual clock passes every sleep: the last to start started last.
    EXPECT_GE(started[2], 0.02 - 1e-9);
    group.Join(&chips[3]);
    const std::vector<SharedChip> late = group.CheckInTurn(
        &chips[3], [&] { return std::optional<SharedChip>(SharedChip{.extraUsPerRead = 0}); },
        stop);
    ASSERT_EQ(late.size(), 4u);
    EXPECT_EQ(late[0].startAfterSeconds, 0);
    const int64_t before = clock.ElapsedUs();
    group.StartInTurn(&chips[3], stop);
    EXPECT_EQ(clock.ElapsedUs(), before);
}

// A stop (Ctrl-C) frees a chip waiting for one that never comes to its
// check nor leaves (stuck reading its chip, say), in either wait: the
// stopped chip gets its own inputs alone.
TEST(SharedLockTest, AStopEndsTheWaitForAChipThatNeverChecks) {
    for (const bool checkedFirst : {false, true}) {
        SCOPED_TRACE(checkedFirst ? "waiting for the others' checks" : "waiting for a turn");
        // Shared with the thread, which a failed wait leaves running.
        struct Shared {
            cli::LockGroup group;
            std::atomic<bool> stop{false};
            int chips[2];
        };
        const auto s = std::make_shared<Shared>();
        s->group.Join(&s->chips[0]);
        // The second chip started before the first's turn, or while it checked.
        if (!checkedFirst) s->group.Join(&s->chips[1]);
        std::promise<std::vector<SharedChip>> done;
        std::future<std::vector<SharedChip>> got = done.get_future();
        std::thread([s, checkedFirst, done = std::move(done)]() mutable {
            done.set_value(s->group.CheckInTurn(
                &s->chips[0],
                [&] {
                    if (checkedFirst) s->group.Join(&s->chips[1]);
                    return std::optional<SharedChip>(SharedChip{.extraUsPerRead = 7});
                },
                s->stop));
        }).detach();
        EXPECT_EQ(got.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        s->stop = true;
        ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const std::vector<SharedChip> mine = got.get();
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_EQ(mine[0].extraUsPerRead, 7);
    }
}

TEST(SharedLockTest, AChipWhoseCheckThrowsPassesTheTurnOn) {
    cli::LockGroup group;
    std::atomic<bool> stop{false};
    int chips[2];
    group.Join(&chips[0]);
    // As a station chip's thread does: the error ends the chip, which leaves.
    // The second chip started while the first checked.
    std::thread([&] {
        try {
            group.CheckInTurn(
                &chips[0],
                [&]() -> std::optional<SharedChip> {
                    group.Join(&chips[1]);
                    throw std::bad_alloc();
                },
                stop);
        } catch (const std::bad_alloc&) {
        }
        group.Leave(&chips[0]);
    }).join();
    std::future<std::vector<SharedChip>> second = std::async(std::launch::async, [&] {
        return group.CheckInTurn(
            &chips[1], [] { return std::optional<SharedChip>(SharedChip{.extraUsPerRead = 3}); },
            stop);
    });
    const bool ended = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    stop = true;  // a turn never passed on: let the wait end
    ASSERT_TRUE(ended) << "the second chip never got its turn";
    const std::vector<SharedChip> mine = second.get();
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].extraUsPerRead, 3);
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
