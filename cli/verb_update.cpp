/*
 * Updates one chip from the command line and turns the outcome into an exit code, a JSON document
 * and a history record. Images and adapter are settled first; the rest is a set of hooks that the
 * pipeline calls, each able to refuse the chip before the run starts. The hooks share the locals
 * here by reference: the document grows as facts come in, and the last chip reading and the
 * refusal's exit code are passed along the same way. During the run a worker thread drives the
 * chip while the calling thread prints messages and progress.
 */
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/report_text.h"
#include "app/update_pipeline.h"
#include "app/update_run.h"
#include "cli/context/stop_signals.h"
#include "cli/exit_codes.h"
#include "cli/output/history_file.h"
#include "cli/output/json_fields.h"
#include "cli/output/output_files.h"
#include "cli/update/link_report.h"
#include "cli/update/package_step.h"
#include "cli/update/update_steps.h"
#include "cli/verbs.h"
#include "images/file_reader.h"
#include "platform/clock.h"
#include "platform/program_name.h"
#include "platform/utf8.h"
#include "platform/worker_priority.h"

namespace sorv::cli {
namespace {

// How often the progress line is redrawn, as the dialog's timer does.
constexpr auto kTick = std::chrono::milliseconds(100);

}  // namespace

int RunUpdate(Context& ctx, const UpdateOptions& options) {
    nlohmann::json doc = {{"verb", "update"}};
    const LocalTime started = ctx.clock->LocalNow();
    // A replay changed no chip: it is not one of this machine's updates.
    const std::optional<std::wstring> historyTarget =
        HistoryPathFor(options.history, options.noHistory || ctx.Replaying());
    // Empty means that no record is written. A missing target becomes empty too, so the failure
    // reported for it below does not try to append anywhere.
    std::wstring historyPath = historyTarget.value_or(L"");
    // Ends the verb before a run: prints the error, completes the document with whatever was
    // gathered so far, records it, prints the JSON and hands the code back so that callers can
    // return it directly. A path that has already called this must not print the JSON again.
    const auto fail = [&](int code, const std::string& error) {
        ctx.Fail(code, error);
        doc["result"] = "not started";
        doc["error"] = {{"code", 0}, {"text", error}};
        // A command line to mend is no update of this machine's.
        if (!historyPath.empty() && code != kExitUsage) {
            AppendHistory(ctx.console, historyPath,
                          HistoryEntry(started, doc, ctx.active, ctx.activeSelector, ctx.Emulated(),
                                       ctx.port));
        }
        ctx.console.Json(JsonText(doc));
        return code;
    };
    // The record must have somewhere to go before the chip is touched.
    if (!historyTarget) return fail(kExitFile, kNoHistoryFolder);
    // From here on a signal stops the chip work instead of the process.
    StopGuard guard(ctx.engine.stopRequested);
    // Callers test guard.ExitCode() first; nonzero means a signal came, and that code becomes the
    // exit status.
    const auto stoppedBeforeRun = [&] {
        return fail(guard.ExitCode(), "stopped before the chip was changed");
    };

    // A package is read and checked whole before any port is opened.
    RunImageChoice chosen;
    // The error string is declared in the condition so that it is still in scope for the return; a
    // nonzero code means that no images were chosen.
    if (std::string error; const int code = ChooseRunImages(ctx, options, doc, chosen, error))
        return fail(code, error);
    const CheckedPackage& pkg = chosen.pkg;
    const bool fromPackage = chosen.fromPackage;
    const std::wstring& fwPath = chosen.fwPath;
    const std::wstring& driverPath = chosen.driverPath;
    const std::string historyProblem = HistoryProblem(ctx, historyPath, fwPath, driverPath);
    if (!historyProblem.empty()) {
        const std::string error =
            fmt::format("--history: '{}' {}", PathText(historyPath), historyProblem);
        // Cleared after the message has named the path and before fail() runs, so that fail() does
        // not append to the very file that was just refused.
        historyPath.clear();
        return fail(kExitFile, error);
    }

    // Both files are read and checked before the chip is touched.
    const LoadedImage fw =
        fromPackage ? LoadPackageImage(ctx.engine, pkg, kRoleFw) : LoadFw(ctx.engine, fwPath);
    const LoadedImage driver = fromPackage ? LoadPackageImage(ctx.engine, pkg, kRoleDriver)
                                           : LoadDriver(ctx.engine, driverPath);
    doc["images"] = {{"fw", ImageJson(fw, true)}, {"driver", ImageJson(driver, false)}};
    // Only a bad F/W image ends the verb here. A bad driver image is let through until the refusal
    // hook knows whether this chip needs a driver at all.
    if (!fw.ok) {
        return fail(kExitBadImage,
                    fmt::format("F/W file '{}': {}", PathText(fwPath), ReaderProblem(fw.problem)));
    }

    std::wstring report;
    AdapterResult found = ADAPTER_NO_BACKEND;
    if (const int code = ctx.SelectAdapter(report, found)) return code;
    // Tested before the search result, so that a signal during the search is reported as a stop
    // and not as a missing chip.
    if (guard.ExitCode() != 0) return stoppedBeforeRun();
    if (found != ADAPTER_CONNECTED) {
        ctx.console.Detail(report);
        return fail(kExitNoChip, ctx.NoChipError());
    }
#ifndef _WIN32
    ctx.WarnOfOtherAuxUsers(ctx.activeSelector);
#endif
    // A Linux connector, as a station's chip has it (and its history record).
    if (const std::string name = ctx.PortNameOf(ctx.activeSelector, ctx.port); !name.empty())
        doc["portName"] = name;
    // With a link check the chip is identified by reads alone until the link
    // is known to carry the update: the CMDB request is a write.
    const bool linkCheck = options.linkCheck || ctx.settings.linkCheck;
    ChipBefore before;
    // Each successful read replaces chipBefore, so a later read with CMDB overwrites the earlier
    // one made without it. A failed read leaves the document as it was.
    const auto readChip = [&](bool withCmdb) {
        const bool read = ReadChipBefore(ctx.engine, before, withCmdb);
        if (!read) return false;
        doc["chipBefore"] = ChipJson(before.info, withCmdb);
        return true;
    };
    const auto unreadable = [&] {
        return fail(kExitNoChip,
                    "chip not readable: " + Narrow(QueryErrorLine(ctx.engine, ctx.active)));
    };
    // A check that refuses the chip says why and leaves the exit status here.
    int refused = 0;
    // Lets a hook report, set the exit status and refuse in one expression. For example,
    // fail(kExitNoChip, ...) prints and records, its code lands in refused, the hook returns
    // false, and RunUpdate returns that code once the pipeline says NotStarted.
    const auto refuse = [&](int code) {
        refused = code;
        return false;
    };
    UpdateHooks hooks;
    // A package's chip is held to its manifest by reads alone, too.
    hooks.identify = [&] {
        // With plain image files and no link check the CMDB is read at once. Otherwise it is put
        // off to the linkCheck hook or, for a package without a link check, to beforeRun.
        const bool read = readChip(!linkCheck && !fromPackage);
        if (guard.ExitCode() != 0) return refuse(stoppedBeforeRun());
        return read || refuse(unreadable());
    };
    if (fromPackage) {
        // An empty reason accepts the chip. A note does not refuse it: it becomes a warning and a
        // field in the document, and the update goes on.
        hooks.packageCheck = [&] {
            std::string note;
            const std::string why =
                ChipRefusal(pkg.package.manifest, before, options.allowOlder, note);
            if (!why.empty()) {
                return refuse(
                    fail(kExitBadImage, fmt::format("package '{}' {}", PathText(pkg.path), why)));
            }
            if (!note.empty()) {
                ctx.console.Warning(note);
                doc["package"]["allowOlder"] = note;
            }
            return true;
        };
    }
    hooks.refusal = [&] {
        const std::string need = before.DriverNeed();
        // An unreadable driver image matters only if the chip needs one; without a need the update
        // goes on with the F/W image alone.
        if (need.empty() || driver.ok) return true;
        return refuse(fail(kExitBadImage, fmt::format("{}: '{}': {}", need,
                                                      Narrow(fromPackage ? pkg.path : driverPath),
                                                      ReaderProblem(driver.problem))));
    };
    if (linkCheck) {
        hooks.linkCheck = [&] {
            // Holds pointers into the loaded images, which outlive the call. The first field says
            // whether the driver's transfer belongs in the prediction.
            const PredictionImages predict{!before.DriverNeed().empty(), &driver.bytes.Vector(),
                                           &fw.bytes.Vector(), ctx.engine.flashEraseTime};
            const LinkReport link =
                CheckPortLink(*ctx.active, ctx.activeSelector, *ctx.clock, linkcheck::kDefaultReads,
                              &ctx.engine.stopRequested, &predict);
            for (const std::wstring& line : LinkCheckMessages(link)) {
                ctx.console.Text(line);
                ctx.Log(line);
            }
            doc["linkCheck"] = LinkReportJson(link);
            // The stop is tested before the verdict, so a check cut short by a signal is not
            // reported as a poor link.
            if (guard.ExitCode() != 0) return refuse(stoppedBeforeRun());
            if (link.Poor()) return refuse(fail(kExitNoChip, LinkRefusal(link)));
            if (link.judgement.verdict == linkcheck::Verdict::Marginal)
                ctx.console.Warning("the link is marginal (" + link.judgement.reason +
                                    "); going on");
            // The driver's payload counts only when it will be sent: with 600000 bytes of F/W and
            // 6000 of driver, the estimate covers 606000 bytes if a driver is needed and 600000 if
            // not.
            ctx.console.PredictSecondsPerByte(link.SecondsPerByte(
                fw.payloadLength + (before.DriverNeed().empty() ? 0 : driver.payloadLength)));
            // The link has passed, so the CMDB request may now be written; this reading replaces
            // the one made by reads alone.
            if (!readChip(true)) return refuse(unreadable());
            if (guard.ExitCode() != 0) return refuse(stoppedBeforeRun());
            return true;
        };
    }
    double start = 0;
    hooks.beforeRun = [&] {
        // The one case whose CMDB is still unread: a package has passed its manifest check, and no
        // link check has done the full read.
        if (fromPackage && !linkCheck) {
            if (!readChip(true)) return refuse(unreadable());
            if (guard.ExitCode() != 0) return refuse(stoppedBeforeRun());
        }
        ctx.console.Detail(L"Chip: " + ChipInfoText(before.info) + L"\r\n");
        ctx.console.Detail(L"New F/W Version: " + FwImageText(fw.version) + L"\r\n");
        ctx.NoteLogWrite(ctx.log->WriteRunHeader(*ctx.clock));
        // Comes after the last point at which this hook can refuse; the ended hook makes the
        // matching RunFinished call. The start time is taken after it, so the duration leaves out
        // the checks and the log header.
        guard.RunStarted();
        start = SecondsOn(*ctx.clock);
        return true;
    };

    // The run, on a worker thread that owns the backend meanwhile.
    std::vector<std::wstring> shown;
    hooks.drive = [&](const std::function<bool()>& run) {
        const auto wallStart = std::chrono::steady_clock::now();
        // Hands the backend over: this thread closes it, the worker opens and closes it around the
        // run, and this thread opens it again after the join. Later hooks query the backend for
        // error texts, so that last Init must stay.
        ctx.active->Uninit();
        // The worker's end is signalled, so the verdict follows it at once;
        // the tick only paces the progress line.
        std::mutex endMutex;
        std::condition_variable endSignal;
        bool workerEnded = false;
        std::thread worker([&] {
            RaiseThisThreadPriority();
            ctx.active->Init();
            run();
            ctx.active->Uninit();
            {
                // The flag changes under the mutex, so the waiting thread cannot test it, miss the
                // notification and then sleep out a whole tick.
                std::lock_guard lock(endMutex);
                workerEnded = true;
            }
            endSignal.notify_all();
        });
        const auto takeMessages = [&] {
            while (auto m = ctx.engine.TakeNextMessage()) {
                ctx.console.Text(*m);
                ctx.Log(*m);
                // Kept for the document's message list and for finding out which advice was
                // already printed.
                shown.push_back(*m);
            }
        };
        for (bool ended = false; !ended;) {
            takeMessages();
            const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
            ctx.console.Progress(ctx.engine.bytesSent, ctx.engine.bytesTotal, wall.count());
            ctx.WriteTrace();
            std::unique_lock lock(endMutex);
            // Returns the predicate's value: false after a tick without an end, which gives
            // another pass, and true as soon as the worker is done.
            ended = endSignal.wait_for(lock, kTick, [&] { return workerEnded; });
        }
        worker.join();
        // Picks up messages the worker added after the loop last emptied the queue.
        takeMessages();
        ctx.console.EndProgress();
        ctx.active->Init();
        // The verdict comes from the engine's run state; the result of run() is not used.
        return ctx.engine.runState == kRunDone;
    };
    hooks.ended = [&](bool ok) {
        const std::wstring errorLine = ok ? L"" : RunErrorLine(ctx.engine, ctx.active);
        const std::wstring verdict = ok ? kRunCompleted : kRunFailedText;
        for (const std::wstring& line : {errorLine, verdict}) {
            if (line.empty()) continue;
            ctx.console.Verdict(line);
            ctx.Log(line);
        }
        // Wherever stdout goes, a failure is said on stderr too.
        if (!ok) {
            ctx.console.Error(ctx.ChipPortName() + ": " +
                              Narrow(RunFailureCause(ctx.engine, ctx.active)) +
                              ErrorCodeNote(errorLine, ctx.engine.LastErrorCode()));
            // Advice the run's messages did not carry (its failure signal unsent).
            for (const std::wstring& line : ctx.engine.Advice()) {
                const auto said = [&](const std::wstring& m) {
                    // Compares only the end, because a message may carry a time stamp in front of
                    // its text.
                    return m.ends_with(line + L"\r\n");
                };
                if (std::ranges::any_of(shown, said)) continue;
                ctx.console.Error(ctx.ChipPortName() + ": " + Narrow(line));
                ctx.Log(line + L"\r\n");
            }
        }
        if (!ok && ctx.engine.LastErrorCode() == kErrorInterrupted)
            ctx.console.Warning(StoppedRunAdvice());
        guard.RunFinished();

        std::vector<std::string> messages;
        for (const auto& m : shown)
            messages.push_back(Narrow(m));
        doc["runState"] = ctx.engine.runState.load();
        doc["error"] = EngineErrorJson(ctx.engine, ctx.active);
        doc["bytesSent"] = ctx.engine.bytesSent.load();
        doc["bytesTotal"] = ctx.engine.bytesTotal.load();
        // Fractions of a millisecond are dropped: 12.3456 seconds gives 12345.
        doc["durationMs"] = static_cast<int64_t>((SecondsOn(*ctx.clock) - start) * 1000.0);
        doc["messages"] = messages;
        doc["result"] = ok ? "completed" : "failed";
    };
    // Overwrites the error and result that the ended hook stored, so it has to run after that
    // hook: a "completed" run whose check does not match becomes "not verified".
    hooks.verified = [&](const RunVerification& run) {
        const Verification verified = VerificationOf(run, fw.version);
        doc["verified"] = verified.json;
        ctx.console.Text(verified.line);
        ctx.Log(verified.line);
        if (!verified.matches) ctx.console.Error(verified.error);
        // As a station's chips have it: null when nothing went wrong.
        doc["error"] = verified.matches ? nlohmann::json() : ErrorJson(0, FromUtf8(verified.error));
        if (!verified.matches) doc["result"] = "not verified";
    };
    hooks.record = [&](bool, const RunVerification&) {
        // The entry is built from the document as it stands, so the hooks that fill in result and
        // error must have run before this one.
        if (historyPath.empty()) return;
        AppendHistory(
            ctx.console, historyPath,
            HistoryEntry(started, doc, ctx.active, ctx.activeSelector, ctx.Emulated(), ctx.port));
    };
    // The hooks are moved in but still refer to this function's locals, which therefore have to
    // live until Run() returns.
    UpdatePipeline pipeline(FrontEnd::SingleRun, ctx.engine, ctx.Session(), ctx.active, fw.version,
                            std::move(hooks));
    const UpdateEnd end = pipeline.Run();
    // The refusing hook has already printed the JSON through fail(); printing it here would give a
    // second document.
    if (end == UpdateEnd::NotStarted) return refused;
    ctx.console.Json(JsonText(doc));
    if (end == UpdateEnd::Completed) return kExitOk;
    if (end == UpdateEnd::NotVerified) return kExitNotVerified;
    // A signal's code is used only for a run that failed; a run that completed in spite of a
    // signal has returned kExitOk above.
    return guard.ExitCode() != 0 ? guard.ExitCode() : kExitRunFailed;
}

}  // namespace sorv::cli
