// linkcheck: the port's link measured by reads alone, judged, and the
// update's time predicted on it.
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <nlohmann/json.hpp>

#include "app/report_text.h"
#include "cli/context/every_chip.h"
#include "cli/context/stop_signals.h"
#include "cli/exit_codes.h"
#include "cli/output/history_file.h"
#include "cli/output/json_fields.h"
#include "cli/update/link_report.h"
#include "cli/update/update_steps.h"
#include "cli/verbs.h"
#include "gfx/chip_ports.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

// The image set an update would write, when the settings or options name it.
struct CheckImages {
    LoadedImage fw;
    LoadedImage driver;
    // Set for a missing or bad F/W file only. A bad driver is left to CheckChip, since it matters
    // just for a chip in iROM mode.
    std::string problem;  // why there is none
};

// Each path falls back to the settings by itself, so --fw can be joined with the driver file of
// the settings. A missing image does not stop the check; it only takes away the predicted time.
// The images are loaded once and shared by each chip checked.
CheckImages LoadCheckImages(Context& ctx, const LinkCheckOptions& options) {
    CheckImages images;
    const std::wstring fwPath = options.fw.empty() ? ctx.settings.fwFilePath : ArgPath(options.fw);
    const std::wstring driverPath =
        options.driver.empty() ? ctx.settings.driverFilePath : ArgPath(options.driver);
    if (fwPath.empty()) {
        images.problem = "no F/W file: give --fw or FWFilePath for the update's predicted time";
        return images;
    }
    images.fw = LoadFw(ctx.engine, fwPath);
    images.driver = LoadDriver(ctx.engine, driverPath);
    if (!images.fw.ok) {
        images.problem =
            fmt::format("F/W file '{}': {}", PathText(fwPath), ReaderProblem(images.fw.problem));
    }
    return images;
}

// The record a check leaves in the history: the chip, its port and the
// figures, so that a support report carries them.
void Record(Context& ctx, const std::wstring& historyPath, const LocalTime& started,
            const nlohmann::json& chip, GfxLib& gfx, GfxVendor backend, uint32_t port) {
    if (historyPath.empty()) return;
    // Needs an entry that CheckChip returned, as only those have "link" with its verdict. The
    // entries for skipped or silent ports have none and must not be passed here.
    nlohmann::json record = {{"result", "link " + chip["link"]["verdict"].get<std::string>()},
                             {"linkCheck", chip["link"]}};
    // A chip that could not be read has no "chip" entry, so the record goes without chipBefore.
    if (chip.contains("chip")) record["chipBefore"] = chip["chip"];
    nlohmann::json entry =
        HistoryEntry(started, record, &Untraced(gfx), backend, ctx.Emulated(), port);
    // Set after HistoryEntry has built the record, so that this verb stands in it.
    entry["verb"] = "linkcheck";
    AppendHistory(ctx.console, historyPath, entry);
}

// One chip: read it (reads only), check its link; the document's entry.
nlohmann::json CheckChip(Context& ctx, GfxLib& gfx, GfxVendor backend, const std::string& label,
                         const LinkCheckOptions& options, const CheckImages& images,
                         const std::atomic<bool>& stop, bool& poor) {
    nlohmann::json doc = {{"port", label}};
    // Each chip gets an engine of its own, so the state and last error of one chip do not reach
    // the next. Only the flash erase time for the prediction comes from the shared engine.
    IspEngine engine;
    engine.gfx = &gfx;
    engine.clock = ctx.clock;
    ChipBefore before;
    // A failed read does not end the check: the link is measured all the same, and the document
    // has "chipError" in place of "chip".
    const bool read = ReadChipBefore(engine, before, false);
    std::wstring text = FromUtf8(label) + L": ";
    if (read) {
        doc["chip"] = ChipJson(before.info, false);
        text += ChipSummaryLine(before.info) + L"\r\n";
    } else {
        doc["chipError"] = Narrow(QueryErrorLine(engine, &gfx));
        text += L"chip not readable: " + QueryErrorLine(engine, &gfx) + L"\r\n";
    }
    PredictionImages predict;
    const bool irom = !before.DriverNeed().empty();
    // The driver counts only in iROM mode: with a good F/W file and no driver, a chip that needs
    // none still gets a prediction.
    const bool canPredict = read && images.fw.ok && (!irom || images.driver.ok);
    if (canPredict) {
        // These point into the caller's images, which must outlive the call to CheckPortLink.
        predict = {irom, &images.driver.bytes.Vector(), &images.fw.bytes.Vector(),
                   ctx.engine.flashEraseTime};
    }
    LinkReport report = CheckPortLink(gfx, backend, *ctx.clock, options.reads, &stop,
                                      canPredict ? &predict : nullptr);
    if (!canPredict) {
        // The order matters: with the F/W file and the read ruled out, a missing driver is the
        // only cause left for the last text.
        report.noPrediction = !images.problem.empty() ? images.problem
                              : !read                 ? "the chip was not read"
                                                      : "no ISP driver for a chip in iROM mode";
    }
    text += LinkReportText(report);
    if (report.measure.stopped)
        text += L"Stopped before the last read: the figures are those of the reads made\r\n";
    ctx.Log(text);
    ctx.console.Text(text);
    if (report.judgement.verdict == linkcheck::Verdict::Marginal)
        ctx.console.Warning(label + ": the link is marginal: " + report.judgement.reason);
    doc["link"] = LinkReportJson(report);
    if (report.Poor()) {
        ctx.console.Error(label + ": the link is poor: " + report.judgement.reason);
        // What the fleet playbook says of a poor link, for a single check too.
        const std::string advice =
            "Check this port's cable, dongle or dock, then run the check "
            "again; an update on this link would be refused with "
            "--linkcheck, and may fail without it.";
        ctx.console.Note(label + ": " + advice);
        ctx.Log(FromUtf8(advice) + L"\r\n");
        doc["advice"] = nlohmann::json::array({advice});
    }
    // Gathered over the chips: a good link after a poor one does not clear it.
    poor = poor || report.Poor();
    return doc;
}

}  // namespace

// Checks one selected chip, or with ctx.options.all each chip in turn, and ends with one document
// for them all. The history path is settled before the first chip is touched, so a bad one costs
// no measuring time.
int RunLinkCheck(Context& ctx, const LinkCheckOptions& options) {
    nlohmann::json doc = {{"verb", "linkcheck"}};
    // A replay changed nothing on this machine's link: it is not recorded.
    const std::optional<std::wstring> historyTarget =
        HistoryPathFor(options.history, options.noHistory || ctx.Replaying());
    // No value means that the run cannot go on; an empty path means that it goes on and records
    // nothing.
    if (!historyTarget) return ctx.Fail(kExitFile, kNoHistoryFolder);
    const std::wstring& historyPath = *historyTarget;
    // Tied to the flag that CheckChip hands to the measurement, so a signal ends the reads early
    // and the figures so far are still reported.
    StopGuard guard(ctx.engine.stopRequested);
    const CheckImages images = LoadCheckImages(ctx, options);
    if (const std::string problem =
            HistoryProblem(ctx, historyPath, images.fw.path, images.driver.path);
        !problem.empty()) {
        return ctx.Fail(kExitFile,
                        fmt::format("--history: '{}' {}", PathText(historyPath), problem));
    }
    nlohmann::json chips = nlohmann::json::array();
    bool poor = false;
    if (!ctx.options.all) {
        std::wstring report;
        AdapterResult found = ADAPTER_NO_BACKEND;
        if (const int code = ctx.SelectAdapter(report, found)) return code;
        if (found != ADAPTER_CONNECTED) {
            ctx.console.Detail(report);
            ctx.Fail(kExitNoChip, ctx.NoChipError());
            doc["error"] = ErrorJson(0, L"no chip found");
            ctx.console.Json(JsonText(doc));
            return kExitNoChip;
        }
        // Taken before the check, so the record has the time it began, not the time it ended.
        const LocalTime started = ctx.clock->LocalNow();
        chips.push_back(CheckChip(ctx, *ctx.active, ctx.activeSelector, ctx.ChipPortName(), options,
                                  images, ctx.engine.stopRequested, poor));
        Record(ctx, historyPath, started, chips.back(), *ctx.active, ctx.activeSelector, ctx.port);
    } else if (
        const int code = VisitEveryChip(
            ctx, doc, [&] { return guard.ExitCode() != 0; },
            [&](const ChipVisit& v) {
                // A port passed over after a signal still gets an entry, so the document accounts
                // for it.
                if (v.skipped) {
                    const std::string why = fmt::format(
                        "the run was stopped by a signal (exit status {}) before its check",
                        guard.ExitCode());
                    chips.push_back({{"port", v.label}, {"notChecked", why}});
                    const std::wstring text = FromUtf8(v.label + ": not checked: " + why) + L"\r\n";
                    ctx.Log(text);
                    ctx.console.Text(text);
                    return;
                }
                if (v.gfx == nullptr) {
                    chips.push_back({{"port", v.label}, {"error", "the chip no longer answers"}});
                    ctx.console.Error(v.label + ": the chip no longer answers on its port");
                    // A chip lost since the search counts as a poor link in the exit status, but
                    // leaves no record.
                    poor = true;
                    return;
                }
                const LocalTime started = ctx.clock->LocalNow();
                chips.push_back(CheckChip(ctx, *v.gfx, v.chip.selector, v.label, options, images,
                                          ctx.engine.stopRequested, poor));
                Record(ctx, historyPath, started, chips.back(), *v.gfx, v.chip.selector,
                       v.chip.port);
            })) {
        return code;
    }
    doc["chips"] = chips;
    ctx.console.Json(JsonText(doc));
    // The signal's status comes before the verdict, and after the document, so a stopped run still
    // prints what it has.
    if (guard.ExitCode() != 0) return guard.ExitCode();
    // A poor link shares its status with a missing chip; the document tells them apart. One poor
    // port among three good ones is enough for it.
    return poor ? kExitNoChip : kExitOk;
}

}  // namespace sorv::cli
