#include "app/update_prediction.h"

#include <cmath>

#include "app/simulated_run.h"
#include "engine/dpcd.h"
#include "linkcheck/link_check.h"
#include "platform/virtual_clock.h"

namespace sorv {
namespace {

// Backends with no emulation of their own (a replay) are timed as the
// simulator, which adds nothing to the link.
GfxVendor EmulatedPath(GfxVendor backend) {
    for (const BackendPath& p : kBackendPaths) {
        if (p.vendor == backend) return backend;
    }
    return GFX_SIMULATOR;
}

simknobs::SimSetup DryRunSetup(bool iromMode, double extraUs) {
    simknobs::SimSetup s;
    s.virtualClock = true;
    s.config.mode = iromMode ? sim::Mode::Irom : sim::Mode::App;
    s.config.latencyUs = static_cast<uint32_t>(std::lround(std::max(extraUs, 0.0)));
    return s;
}

constexpr uint32_t kModelReads = 20;
// Window writes closer than this are one stretch of bytes moving; the
// erase and the driver's start are longer.
constexpr int64_t kSendingGapUs = 300000;

// The time the payload window's writes span, gaps longer than a window's
// processing left out.
double SendingSeconds(const std::vector<sim::Transaction>& traffic) {
    int64_t total = 0;
    int64_t last = -1;
    for (const sim::Transaction& t : traffic) {
        if (t.kind != sim::TxKind::NativeWrite || t.address < dpcd::kPayloadWindow ||
            t.address >= dpcd::kPayloadWindowEnd)
            continue;
        if (last >= 0 && t.timeUs - last < kSendingGapUs) total += t.timeUs - last;
        last = t.timeUs;
    }
    return static_cast<double>(total) / 1e6;
}

struct DryRun {
    bool ok = false;
    double seconds = 0;
    double sendingSeconds = 0;
    uint64_t transactions = 0;
};

DryRun RunDry(GfxVendor backend, bool iromMode, const std::vector<uint8_t>& driver,
              const std::vector<uint8_t>& fw, uint32_t flashEraseTime, double extraUs) {
    VirtualClock clock;
    SimulatedRun run(clock, EmulatedPath(backend), DryRunSetup(iromMode, extraUs));
    DryRun d;
    if (!run.Select()) return d;
    FwImageInfo info;
    if (!run.engine.LoadFwImage(fw.data(), static_cast<uint32_t>(fw.size()), info)) return d;
    if (!driver.empty() &&
        !run.engine.LoadIspDriverImage(driver.data(), static_cast<uint32_t>(driver.size())))
        return d;
    run.engine.SetFlashEraseTime(flashEraseTime);
    run.Chip().RecordTraffic();
    const uint64_t before = run.Chip().TransactionCount();
    const int64_t start = clock.ElapsedUs();
    d.ok = run.engine.RunIsp();
    d.seconds = static_cast<double>(clock.ElapsedUs() - start) / 1e6;
    d.transactions = run.Chip().TransactionCount() - before;
    d.sendingSeconds = SendingSeconds(run.Chip().Traffic());
    return d;
}

}  // namespace

double ModelReadUs(GfxVendor backend) {
    VirtualClock clock;
    SimulatedRun run(clock, EmulatedPath(backend), DryRunSetup(false, 0));
    if (!run.Select()) return 0;
    return linkcheck::MeasureLink(*run.Active(), clock, kModelReads).meanUs;
}

UpdatePrediction PredictUpdate(GfxVendor backend, bool iromMode, const std::vector<uint8_t>& driver,
                               const std::vector<uint8_t>& fw, uint32_t flashEraseTime,
                               double extraUs) {
    UpdatePrediction p;
    const DryRun model = RunDry(backend, iromMode, driver, fw, flashEraseTime, 0);
    const DryRun slow =
        extraUs >= 0.5 ? RunDry(backend, iromMode, driver, fw, flashEraseTime, extraUs) : model;
    if (!model.ok || !slow.ok) return p;
    p.ok = true;
    p.modelSeconds = model.seconds;
    p.seconds = slow.seconds;
    p.sendingSeconds = slow.sendingSeconds;
    p.transactions = model.transactions;
    return p;
}

}  // namespace sorv
