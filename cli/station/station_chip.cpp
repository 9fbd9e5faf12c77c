#include "cli/station/station_chip.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "app/report_text.h"
#include "app/update_run.h"
#include "cli/exit_codes.h"
#include "cli/output/json_fields.h"
#include "cli/station/time_left.h"
#include "cli/update/package_step.h"
#include "cli/update/update_steps.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "platform/worker_priority.h"

namespace sorv::cli {
namespace {

void Fail(ChipRun& run, const std::wstring& why) {
    run.outcome = Outcome::Failed;
    run.error = Narrow(FirstLine(why));
    run.errorJson = {{"code", 0}, {"text", run.error}};
}

// Identifies the chip by reads alone: the CMDB request is a write, made only
// once the chip is to be updated; false with the run failed.
bool ReadChip(ChipRun& run, GfxLib& gfx) {
    ChipBefore before;
    if (!ReadChipBefore(run.engine, before, false)) {
        Fail(run, L"chip not readable: " + QueryErrorLine(run.engine, &gfx));
        return false;
    }
    run.before = before.info;
    run.sinkBefore = before.sinkMode;
    run.chipRead = true;
    return true;
}

// The images loaded into this run's engine, just before its run.
void LoadImages(ChipRun& run, GfxLib& gfx, const Images& images) {
    FwImageInfo info;
    run.engine.LoadFwImage(images.fw.bytes, info);
    if (images.driver.ok) run.engine.LoadIspDriverImage(images.driver.bytes);
    gfx.Uninit();
    gfx.Init();
}

// Before anything is written: a chip the package is not for is left unstarted.
bool PackageTakes(ChipRun& run, const Manifest& manifest, bool allowOlder) {
    const std::string why =
        ChipRefusal(manifest, ChipBefore{run.before, run.sinkBefore}, allowOlder, run.packageNote);
    if (why.empty()) return true;
    run.refusedByPackage = true;
    run.error = "package " + why;
    run.errorJson = {{"code", 0}, {"text", run.error}};
    return false;
}

// Before anything is written: a poor link leaves the chip unstarted.
bool LinkCarries(ChipRun& run, GfxLib& gfx, const Images& images, Clock& clock) {
    const bool irom = !ChipBefore{run.before, run.sinkBefore}.DriverNeed().empty();
    const PredictionImages predict{irom, &images.driver.bytes.Vector(), &images.fw.bytes.Vector(),
                                   run.engine.flashEraseTime};
    const auto check = [&]() -> std::optional<SharedChip> {
        run.link = CheckPortLink(gfx, run.chip.selector, clock, linkcheck::kDefaultReads,
                                 &run.engine.stopRequested, &predict);
        if (run.link->Poor() || run.link->measure.stopped || !run.link->prediction.ok)
            return std::nullopt;
        SharedChip mine{irom, predict.driver, predict.fw, predict.flashEraseTime,
                        run.link->measure.meanUs - run.link->modelUs};
        mine.checkReads = static_cast<uint32_t>(run.link->measure.answered.size());
        return mine;
    };
    std::vector<UpdatePrediction> predicted;
    if (run.lockGroup == nullptr) {
        check();
    } else {
        const std::vector<SharedChip> beside =
            run.lockGroup->CheckInTurn(&run, check, run.engine.stopRequested);
        if (beside.size() > 1) {
            predicted = PredictSharedUpdates(run.chip.selector, beside);
            run.link->prediction = predicted.front();
        }
        run.lockGroup->StartInTurn(&run, run.engine.stopRequested);
    }
    const uint32_t total = images.fw.payloadLength + (irom ? images.driver.payloadLength : 0);
    run.predictedBytes = total;
    run.predictedSecondsPerByte = run.link->SecondsPerByte(total);
    run.linkMessages = LinkCheckMessages(*run.link);
    const bool carries = !run.link->Poor() && !run.link->measure.stopped;
    if (!carries) {
        run.error =
            run.link->measure.stopped ? "stopped during the link check" : LinkRefusal(*run.link);
        run.errorJson = {{"code", 0}, {"text", run.error}};
    }
    run.linkCheckedAt = clock.LocalNow();
    run.linkChecked = true;
    // Those already running now have this chip beside them; the station says
    // so once it has said this chip's check.
    if (!predicted.empty()) run.lockGroup->Predicted(&run, predicted);
    return carries;
}

// The chip's pipeline, its steps as the station takes them.
void RunChip(ChipRun& run, GfxLib& gfx, const Images& images, bool skipCurrent, Clock& clock,
             int32_t probeMode) {
    UpdateHooks hooks;
    hooks.identify = [&] {
        std::wstring scan;
        if (gfx.Init() != GFX_OK) {
            Fail(run, L"Init failed: " + gfx.GetErrorText());
            return false;
        }
        if (!ScanChipPort(*run.backend, gfx, run.chip.port, probeMode,
                          probeMode == PROBE_DDC ? 0x6E : 0, scan)) {
            Fail(run, L"the chip no longer answers on its port");
            return false;
        }
        return ReadChip(run, gfx);
    };
    if (images.manifest != nullptr)
        hooks.packageCheck = [&] { return PackageTakes(run, *images.manifest, images.allowOlder); };
    hooks.refusal = [&] {
        const ChipBefore before{run.before, run.sinkBefore};
        if (skipCurrent && before.Current(images.fw.version)) {
            run.outcome = Outcome::Current;
            return false;
        }
        if (const std::string need = before.DriverNeed(); !need.empty() && !images.driver.ok) {
            Fail(run, FromUtf8(need) + L": " + FirstLine(images.driver.problem));
            return false;
        }
        return true;
    };
    if (run.linkCheckOn) hooks.linkCheck = [&] { return LinkCarries(run, gfx, images, clock); };
    hooks.beforeRun = [&] {
        // As info reads it, so the records show what the chip ran. Only the
        // CMDB fields: the progress line reads the others meanwhile.
        if (run.before.mode == MODE_APP)
            run.engine.ReadCmdbInfo(run.before.cmdbVersion, run.before.cmdbRevision);
        run.cmdbRead = true;
        LoadImages(run, gfx, images);
        return true;
    };
    hooks.ended = [&](bool validated) {
        if (validated) return;
        run.errorLine = RunErrorLine(run.engine, &gfx);
        Fail(run, RunFailureCause(run.engine, &gfx));
        run.errorJson = EngineErrorJson(run.engine, &gfx);
        run.advice = FailureAdvice(run.engine);
    };
    hooks.verified = [&](const RunVerification& verified) {
        run.verified = VerificationOf(verified, images.fw.version);
        run.outcome = run.verified.matches ? Outcome::Completed : Outcome::Mismatch;
        run.error = run.verified.error;
    };
    // The station records its chips itself, each with the table's row, once
    // every chip has ended: no record hook here.
    UpdatePipeline(FrontEnd::StationChip, run.engine, *run.session, &gfx, images.fw.version,
                   std::move(hooks))
        .Run();
}

}  // namespace

void UpdateOneChip(ChipRun& run, const Images& images, bool skipCurrent, Clock& clock,
                   int32_t probeMode) {
    RaiseThisThreadPriority();
    GfxLib& gfx = run.Gfx();
    run.startedAt = clock.LocalNow();
    const double start = SecondsOn(clock);
    // An exception left to the thread would end the process with the other
    // chips mid-run: caught here, it unwinds this chip's run (which leaves it
    // with the failure signal) and ends this chip alone.
    try {
        RunChip(run, gfx, images, skipCurrent, clock, probeMode);
    } catch (const std::exception& e) {
        Fail(run, L"the tool's own error: " + FromUtf8(e.what()));
    } catch (...) {
        Fail(run, L"the tool's own error");
    }
    gfx.Uninit();
    if (run.lockGroup != nullptr) run.lockGroup->Leave(&run);
    run.durationMs = static_cast<int64_t>((SecondsOn(clock) - start) * 1000.0);
    run.endedAt = clock.LocalNow();
    run.ended = true;
}

int ChipExitCode(const ChipRun& run, int stoppedBy) {
    switch (run.outcome) {
        case Outcome::Completed:
        case Outcome::Current:
            return kExitOk;
        case Outcome::Mismatch:
            return kExitNotVerified;
        case Outcome::NotStarted:
            if (RefusedByLink(run)) return kExitNoChip;
            if (RefusedByPackage(run)) return kExitBadImage;
            break;
        case Outcome::Failed:
            break;
    }
    return stoppedBy != 0 ? stoppedBy : kExitRunFailed;
}

std::string ChipText(const ChipRun& run) {
    if (!run.chipRead) return "-";
    const std::string name = Narrow(ChipNameText(run.before.chipType, run.before.chipWord));
    return run.before.mode == MODE_APP
               ? fmt::format("{} v{}", name, VersionString(run.before.fwVersion))
               : name + " iROM";
}

std::string ChipErrorText(const ChipRun& run) {
    return run.outcome == Outcome::NotStarted && run.error.empty() ? kNotStartedError : run.error;
}

// The progress line of a chip on a terminal: port, chip, step, percent and
// time left; on a terminal narrower than that, port, percent, time left and
// step, so that what moves stays in sight when the line is cut.
void TakePrediction(ChipRun& run, const UpdatePrediction& p) {
    const double bytesLeft = p.payloadLeftShare * run.predictedBytes;
    if (bytesLeft > 0 && p.sendingLeftSeconds > 0)
        run.predictedSecondsPerByte = p.sendingLeftSeconds / bytesLeft;
    // The rate seen so far was without the newcomer.
    run.rateFromSent = run.engine.bytesSent;
    run.rateFromSeconds = run.sendingSeconds;
}

std::string ProgressLine(const ChipRun& run, size_t columns) {
    const uint32_t sent = run.engine.bytesSent;
    const uint32_t total = run.engine.bytesTotal;
    const uint32_t percent = total == 0 ? 0 : static_cast<uint32_t>(uint64_t{sent} * 100 / total);
    const double predicted = run.linkChecked ? run.predictedSecondsPerByte : 0;
    const std::string eta =
        sent < total ? TimeLeftText(total - sent, sent - std::min(run.rateFromSent, sent),
                                    run.sendingSeconds - run.rateFromSeconds, predicted)
                     : "--:--";
    const std::string state = run.ended     ? kOutcomeNames[static_cast<int>(run.outcome)]
                              : run.started ? run.step
                                            : "waiting";
    const std::string left = run.ended ? "" : eta + " left";
    if (columns >= kWideProgress) {
        return fmt::format("{:<16} {:<22} {:<40.40} {:3}%{}", run.label, ChipText(run), state,
                           percent, left.empty() ? "" : "  " + left);
    }
    // The word "left" goes before the time is cut.
    std::string line = fmt::format("{} {:3}%", run.label, percent);
    if (!run.ended) {
        const bool roomy = line.size() + 1 + left.size() <= columns;
        line += roomy ? fmt::format(" {:<10}", left) : fmt::format(" {}", eta);
    }
    return fmt::format("{} {}", line, state);
}

std::wstring ChipLogPath(const std::wstring& stationLog, const StationChip& chip) {
    const std::wstring leaf =
        FromUtf8(fmt::format("-{}-port{}", chip.name, PortText(chip.selector, chip.port)));
    const size_t slash = stationLog.rfind(kPathSeparator);
    const size_t name = slash == std::wstring::npos ? 0 : slash + 1;
    const size_t dot = stationLog.rfind(L'.');
    const size_t cut = dot != std::wstring::npos && dot > name ? dot : stationLog.size();
    return stationLog.substr(0, cut) + leaf + stationLog.substr(cut);
}

std::wstring ChipLogEnd(const ChipRun& run) {
    switch (run.outcome) {
        case Outcome::Completed:
        case Outcome::Mismatch:
            return std::wstring(kRunCompleted) + run.verified.line;
        case Outcome::Current:
            return L"Already current: not updated\r\n";
        case Outcome::NotStarted:
            if (!run.error.empty()) return FromUtf8(run.error) + L"\r\n";
            return L"Stopped before this chip was started\r\n";
        case Outcome::Failed:
            break;
    }
    // No run took place when the chip could not be found again or read.
    if (run.errorLine.empty()) return FromUtf8(run.error) + L"\r\n";
    std::wstring end = run.errorLine;
    if (!end.ends_with(L"\n")) end += L"\r\n";
    return end + kRunFailedText;
}

}  // namespace sorv::cli
