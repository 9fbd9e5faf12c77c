#include "app/update_prediction.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "app/simulated_run.h"
#include "engine/dpcd.h"
#include "gfx/amd/gfx_lib_amd.h"
#include "gfx/nvidia/gfx_lib_nvidia.h"
#include "linkcheck/link_check.h"
#include "platform/virtual_clock.h"

namespace sorv {
namespace {

// The vendor libraries' emulations answer for the whole process (their
// exports are plain functions), so a dry run must not start one beside the
// run's own: those paths are run over the simulator, with the pause each
// backend takes before a native transaction added.
struct LibraryPauses {
    GfxVendor backend;
    uint32_t beforeReadUs;
    uint32_t beforeWriteUs;
};
constexpr LibraryPauses kLibraryPauses[] = {
    {GFX_NVIDIA, GfxLibNvidia::kDefaultAuxDelayUs, GfxLibNvidia::kDefaultAuxDelayUs},
    {GFX_AMD, 0, GfxLibAmd::kDefaultAuxDelayUs},
    {GFX_INTEL_IGCL, 0, 0},
};

const LibraryPauses* PausesOf(GfxVendor backend) {
    for (const LibraryPauses& p : kLibraryPauses) {
        if (p.backend == backend) return &p;
    }
    return nullptr;
}

// The path a dry run takes: the backend's own emulation where it is this
// run's alone; the simulator for a vendor library's, and for a replay.
GfxVendor DryRunPath(GfxVendor backend) {
    if (PausesOf(backend) != nullptr) return GFX_SIMULATOR;
    for (const BackendPath& p : kBackendPaths) {
        if (p.vendor == backend) return backend;
    }
    return GFX_SIMULATOR;
}

simknobs::SimSetup DryRunSetup(bool iromMode) {
    simknobs::SimSetup s;
    s.virtualClock = true;
    s.config.mode = iromMode ? sim::Mode::Irom : sim::Mode::App;
    return s;
}

constexpr uint32_t kModelReads = 20;
// Window writes closer than this are one stretch of bytes moving; the
// erase and the driver's start are longer.
constexpr int64_t kSendingGapUs = 300000;

struct DryRun {
    bool ok = false;
    double seconds = 0;
    double sendingSeconds = 0;
    uint64_t transactions = 0;
};

// A dry run's times with each transaction extraUs slower and the library's
// pauses added: the payload window's writes span the sending time, longer
// gaps left out. A slower link takes fewer polls in the chip's own waits; so
// few are polled that their count is left as it is.
DryRun Timed(const std::vector<sim::Transaction>& traffic, double totalSeconds,
             const LibraryPauses* pauses, double extraUs) {
    DryRun d;
    d.ok = true;
    d.transactions = traffic.size();
    int64_t sending = 0;
    int64_t last = -1;
    double added = 0;
    double addedSending = 0;
    for (const sim::Transaction& t : traffic) {
        const bool write = t.kind == sim::TxKind::NativeWrite;
        const bool read = t.kind == sim::TxKind::NativeRead;
        const double more = extraUs + (pauses == nullptr ? 0
                                       : write           ? pauses->beforeWriteUs
                                       : read            ? pauses->beforeReadUs
                                                         : 0);
        added += more;
        if (!write || t.address < dpcd::kPayloadWindow || t.address >= dpcd::kPayloadWindowEnd)
            continue;
        if (last >= 0 && t.timeUs - last < kSendingGapUs) {
            sending += t.timeUs - last;
            addedSending += more;
        }
        last = t.timeUs;
    }
    d.seconds = totalSeconds + added / 1e6;
    d.sendingSeconds = static_cast<double>(sending) / 1e6 + addedSending / 1e6;
    return d;
}

// The update over the model's link, on virtual time, and what it sent.
struct DryTraffic {
    bool ok = false;
    double seconds = 0;
    std::vector<sim::Transaction> traffic;
};

DryTraffic RunDry(GfxVendor backend, bool iromMode, const std::vector<uint8_t>& driver,
                  const std::vector<uint8_t>& fw, uint32_t flashEraseTime) {
    VirtualClock clock;
    SimulatedRun run(clock, DryRunPath(backend), DryRunSetup(iromMode));
    if (!run.Select()) return {};
    FwImageInfo info;
    if (!run.engine.LoadFwImage(fw.data(), static_cast<uint32_t>(fw.size()), info)) return {};
    if (!driver.empty() &&
        !run.engine.LoadIspDriverImage(driver.data(), static_cast<uint32_t>(driver.size())))
        return {};
    run.engine.SetFlashEraseTime(flashEraseTime);
    run.Chip().RecordTraffic();
    const int64_t start = clock.ElapsedUs();
    if (!run.engine.RunIsp()) return {};
    return {true, static_cast<double>(clock.ElapsedUs() - start) / 1e6, run.Chip().Traffic()};
}

// One transaction of a chip's update as the shared lock sees it: the time
// outside the lock before it (the chip's own waits, the library's pause)
// and the time it holds the lock (its link time).
struct LockedStep {
    double outsideUs;
    double holdUs;
    bool payload;  // a write to the payload window
};
struct LockedRun {
    std::vector<LockedStep> steps;
    double tailUs = 0;  // after its last transaction
};

LockedRun StepsOf(const DryTraffic& dry, const LibraryPauses* pauses, double extraUs) {
    LockedRun r;
    r.steps.reserve(dry.traffic.size());
    double linkEnd = 0;
    for (size_t k = 0; k < dry.traffic.size(); ++k) {
        const sim::Transaction& t = dry.traffic[k];
        const auto at = static_cast<double>(t.timeUs - dry.traffic.front().timeUs);
        const auto linkUs = static_cast<double>(
            sim::TransactionLinkUs(t.kind, static_cast<uint32_t>(t.bytes.size()), t.reply));
        const bool write = t.kind == sim::TxKind::NativeWrite;
        const bool read = t.kind == sim::TxKind::NativeRead;
        const double pause = pauses == nullptr ? 0
                             : write           ? pauses->beforeWriteUs
                             : read            ? pauses->beforeReadUs
                                               : 0;
        r.steps.push_back(
            {std::max(at - linkEnd, 0.0) + pause, linkUs + extraUs,
             write && t.address >= dpcd::kPayloadWindow && t.address < dpcd::kPayloadWindowEnd});
        linkEnd = at + linkUs;
    }
    r.tailUs = std::max(dry.seconds * 1e6 - linkEnd, 0.0);
    return r;
}

// The runs side by side behind one lock taken in the order asked, each from
// its start (startUs; a run that has ended asks nothing past endUs): each
// chip's end, the time its payload's bytes moved (as Timed counts it), and
// of that what lies from fromUs on, with its payload's share still to send.
struct SharedEnd {
    double endUs = 0;
    double sendingUs = 0;
    double sendingLeftUs = 0;
    double payloadLeftShare = 1;
};
struct TimedRun {
    const LockedRun* run;
    double startUs;
    double endUs;  // below 0: runs to its end
};
std::vector<SharedEnd> RunShared(const std::vector<TimedRun>& runs, double fromUs) {
    struct Cursor {
        size_t next = 0;
        double askedAt = 0;
        double lastPayload = -1;
        size_t payloads = 0;
        size_t payloadsLeft = 0;
    };
    std::vector<SharedEnd> ends(runs.size());
    std::vector<Cursor> at(runs.size());
    std::vector<size_t> going;
    const auto cut = [&](size_t i) { return runs[i].endUs >= 0 && at[i].askedAt >= runs[i].endUs; };
    for (size_t i = 0; i < runs.size(); ++i) {
        const LockedRun& r = *runs[i].run;
        if (r.steps.empty()) {
            ends[i].endUs = runs[i].startUs + r.tailUs;
        } else {
            at[i].askedAt = runs[i].startUs + r.steps.front().outsideUs;
            going.push_back(i);
        }
    }
    double lockFree = 0;
    while (!going.empty()) {
        const auto first = std::ranges::min_element(
            going, [&](size_t a, size_t b) { return at[a].askedAt < at[b].askedAt; });
        const size_t i = *first;
        Cursor& c = at[i];
        const LockedRun& r = *runs[i].run;
        if (cut(i)) {
            ends[i].endUs = runs[i].endUs;
            going.erase(first);
            continue;
        }
        const LockedStep& step = r.steps[c.next];
        const double taken = std::max(c.askedAt, lockFree);
        lockFree = taken + step.holdUs;
        if (step.payload) {
            if (c.lastPayload >= 0 && taken - c.lastPayload < kSendingGapUs) {
                ends[i].sendingUs += taken - c.lastPayload;
                if (taken > fromUs)
                    ends[i].sendingLeftUs += taken - std::max(c.lastPayload, fromUs);
            }
            c.lastPayload = taken;
            ++c.payloads;
            c.payloadsLeft += taken >= fromUs;
        }
        if (++c.next == r.steps.size()) {
            ends[i].endUs = lockFree + r.tailUs;
            going.erase(first);
        } else {
            c.askedAt = lockFree + r.steps[c.next].outsideUs;
        }
    }
    // A run cut short counts its payload as the whole run's would.
    for (size_t i = 0; i < runs.size(); ++i) {
        size_t all = 0;
        for (const LockedStep& step : runs[i].run->steps)
            all += step.payload;
        if (all > 0) ends[i].payloadLeftShare = static_cast<double>(at[i].payloadsLeft) / all;
    }
    return ends;
}

}  // namespace

PathModel ModelPath(GfxVendor backend) {
    VirtualClock clock;
    SimulatedRun run(clock, DryRunPath(backend), DryRunSetup(false));
    if (!run.Select()) return {};
    const uint64_t before = run.Chip().TransactionCount();
    const linkcheck::LinkMeasure m = linkcheck::MeasureLink(*run.Active(), clock, kModelReads);
    PathModel p;
    p.readUs = m.meanUs;
    if (const LibraryPauses* pauses = PausesOf(backend)) p.readUs += pauses->beforeReadUs;
    p.transactionsPerRead =
        static_cast<double>(run.Chip().TransactionCount() - before) / kModelReads;
    return p;
}

UpdatePrediction PredictUpdate(GfxVendor backend, bool iromMode, const std::vector<uint8_t>& driver,
                               const std::vector<uint8_t>& fw, uint32_t flashEraseTime,
                               double extraUsPerRead) {
    UpdatePrediction p;
    const DryTraffic dry = RunDry(backend, iromMode, driver, fw, flashEraseTime);
    if (!dry.ok) return p;
    const double extraUs =
        std::max(extraUsPerRead, 0.0) / std::max(ModelPath(backend).transactionsPerRead, 1.0);
    const DryRun model = Timed(dry.traffic, dry.seconds, PausesOf(backend), 0);
    const DryRun slow = Timed(dry.traffic, dry.seconds, PausesOf(backend), extraUs);
    p.ok = true;
    p.modelSeconds = model.seconds;
    p.seconds = slow.seconds;
    p.sendingSeconds = slow.sendingSeconds;
    p.transactions = model.transactions;
    p.sendingLeftSeconds = slow.sendingSeconds;
    return p;
}

std::vector<UpdatePrediction> PredictSharedUpdates(GfxVendor backend,
                                                   const std::vector<SharedChip>& chips) {
    std::vector<UpdatePrediction> out(chips.size());
    if (chips.size() == 1) {
        const SharedChip& c = chips.front();
        const std::vector<uint8_t> none;
        if (c.fw != nullptr)
            out.front() = PredictUpdate(backend, c.iromMode, c.driver ? *c.driver : none, *c.fw,
                                        c.flashEraseTime, c.extraUsPerRead);
        return out;
    }
    const double perRead = std::max(ModelPath(backend).transactionsPerRead, 1.0);
    const LibraryPauses* pauses = PausesOf(backend);
    std::vector<LockedRun> runs;
    runs.reserve(chips.size());
    std::vector<size_t> ran;
    std::vector<const DryTraffic*> dryOf;
    // A station's chips mostly take the same images: one dry run for each set.
    std::vector<std::pair<size_t, DryTraffic>> dryRuns;
    dryRuns.reserve(chips.size());  // dryOf points into it
    const auto sameImages = [&](const SharedChip& a, const SharedChip& b) {
        return a.iromMode == b.iromMode && a.driver == b.driver && a.fw == b.fw &&
               a.flashEraseTime == b.flashEraseTime;
    };
    for (size_t i = 0; i < chips.size(); ++i) {
        const SharedChip& c = chips[i];
        if (c.fw == nullptr) continue;
        size_t known = 0;
        while (known < dryRuns.size() && !sameImages(chips[dryRuns[known].first], c))
            ++known;
        if (known == dryRuns.size()) {
            const std::vector<uint8_t> none;
            dryRuns.emplace_back(i, RunDry(backend, c.iromMode, c.driver ? *c.driver : none, *c.fw,
                                           c.flashEraseTime));
        }
        const DryTraffic& dry = dryRuns[known].second;
        if (!dry.ok) continue;
        const double extraUs = std::max(c.extraUsPerRead, 0.0) / perRead;
        runs.push_back(StepsOf(dry, pauses, extraUs));
        ran.push_back(i);
        dryOf.push_back(&dry);
        UpdatePrediction& p = out[i];
        p.ok = true;
        p.modelSeconds = Timed(dry.traffic, dry.seconds, pauses, 0).seconds;
        p.transactions = dry.traffic.size();
    }
    // On one time line from the earliest start; the latest is where a chip
    // started beside runs already under way.
    double earliest = 0;
    double latest = 0;
    for (size_t k = 0; k < ran.size(); ++k) {
        const double start = chips[ran[k]].startSeconds;
        earliest = k == 0 ? start : std::min(earliest, start);
        latest = k == 0 ? start : std::max(latest, start);
    }
    std::vector<TimedRun> timed;
    for (size_t k = 0; k < ran.size(); ++k) {
        const SharedChip& c = chips[ran[k]];
        timed.push_back({&runs[k], (c.startSeconds + c.startAfterSeconds - earliest) * 1e6,
                         c.endSeconds < 0 ? -1 : std::max(c.endSeconds - earliest, 0.0) * 1e6});
    }
    // A check made beside runs under way: its reads as one more run among
    // them, each the model's read (the library's pause outside the lock);
    // what they took beyond that alone is the others' time in the lock.
    const PathModel model = ModelPath(backend);
    const double readPause = pauses == nullptr ? 0 : pauses->beforeReadUs;
    // Earliest start first, so that each check is set beside runs already
    // set themselves.
    std::vector<size_t> byStart(ran.size());
    std::iota(byStart.begin(), byStart.end(), size_t{0});
    std::ranges::stable_sort(byStart, {}, [&](size_t k) { return chips[ran[k]].startSeconds; });
    for (const size_t k : byStart) {
        const SharedChip& c = chips[ran[k]];
        if (c.checkReads == 0 || c.checkStartSeconds < 0 || c.checkStartSeconds >= c.startSeconds)
            continue;
        LockedRun check;
        check.steps.assign(c.checkReads,
                           {readPause, std::max(model.readUs - readPause, 0.0), false});
        std::vector<TimedRun> beside;
        for (size_t j = 0; j < ran.size(); ++j) {
            if (chips[ran[j]].startSeconds < c.startSeconds) beside.push_back(timed[j]);
        }
        if (beside.empty()) continue;
        const double checkAt = std::max(c.checkStartSeconds - earliest, 0.0) * 1e6;
        beside.push_back({&check, checkAt, -1});
        const double took = RunShared(beside, 0).back().endUs - checkAt;
        const double waitedUs = std::max(took / c.checkReads - model.readUs, 0.0);
        const double extraUs = std::max(c.extraUsPerRead - waitedUs, 0.0) / perRead;
        runs[k] = StepsOf(*dryOf[k], pauses, extraUs);
    }
    const std::vector<SharedEnd> ends = RunShared(timed, (latest - earliest) * 1e6);
    for (size_t k = 0; k < ran.size(); ++k) {
        UpdatePrediction& p = out[ran[k]];
        p.seconds = (ends[k].endUs - timed[k].startUs) / 1e6;
        p.sendingSeconds = ends[k].sendingUs / 1e6;
        p.sendingLeftSeconds = ends[k].sendingLeftUs / 1e6;
        p.payloadLeftShare = ends[k].payloadLeftShare;
    }
    return out;
}

}  // namespace sorv
