#include <fmt/format.h>

#include "app/report_text.h"
#include "cli/diagnose/diagnose_facts.h"
#include "cli/exit_codes.h"
#include "cli/output/history_file.h"
#include "cli/output/json_fields.h"
#include "cli/output/output_files.h"
#include "cli/update/link_report.h"
#include "cli/update/update_steps.h"
#include "cli/verbs.h"
#include "gfx/chip_ports.h"
#include "images/package_keys.h"
#include "platform/files.h"
#include "platform/profile_reader.h"
#include "platform/program_name.h"
#include "platform/utf8.h"
#include "sorv_commit.h"
#include "sorv_release_settings.h"
#include "sorv_version.h"

namespace sorv::cli {
namespace {

// The settings keys the tool reads; nothing in them is secret.
constexpr const wchar_t* kSettingsKeys[] = {
    L"DeviceID",         L"NvidiaDeviceId",     L"AmdDeviceId",     L"IntelDeviceId",
    L"DriverFilePath",   L"FWFilePath",         L"DrvFileReadOnly", L"FwFileReadOnly",
    L"NotDeleteLogFile", L"OneStepProgramming", L"PrintTimeStamp",  L"FlashEraseTime",
    L"SimulatedChip",    L"LinkCheck"};
constexpr size_t kHistoryRecords = 10;
// Where a display device answers the DDC probe.
constexpr uint8_t kDdcProbeAddress = 0x6E;
constexpr size_t kLogTailLines = 40;
// Enough reads to show a failing or slow link in a support report.
constexpr uint32_t kDiagnoseReads = 50;

// The result holds either "problem" or "keys" beside the path, and Text prints whichever is there.
Report SettingsFacts(const Context& ctx) {
    Report s{{"path", Narrow(ctx.settingsPath)}};
    Report keys = Report::object();
    // An empty path is not read at all; it ends up as the same empty optional as a failed read,
    // and the path is tested again below to pick the right message.
    const auto bytes = ctx.settingsPath.empty()
                           ? std::nullopt
                           : ReadWholeFile(ctx.settingsPath, kMaxProfileFileSize);
    if (!bytes) {
        s["problem"] = ctx.settingsPath.empty() ? "no settings file" : "cannot be read";
        return s;
    }
    const auto reader = ProfileSnapshot(*bytes);
    // Serves as the default for a missing key, so a key that is present but empty is still
    // reported, while an absent one is left out.
    constexpr wchar_t kAbsent[] = L"\x01";
    for (const wchar_t* key : kSettingsKeys) {
        const std::wstring value =
            reader->String(ctx.settingsPath, kSettingsSection, key, kAbsent, 1024);
        if (value != kAbsent) keys[ToUtf8(key)] = Narrow(value);
    }
    s["keys"] = keys;
    return s;
}

// The keys a package's signature is checked against, and those left out.
Report TrustedKeyFacts() {
    const TrustedKeys trusted = LoadTrustedKeys({});
    Report k{{"folders", Report::array()}, {"keys", Report::array()}, {"refused", trusted.refused}};
    for (const std::wstring& f : trusted.folders)
        k["folders"].push_back(Narrow(f));
    for (const TrustedKey& key : trusted.keys)
        k["keys"].push_back({{"id", KeyIdText(key.key.id)}, {"file", Narrow(key.file)}});
    return k;
}

Report HistoryFacts() {
    const std::wstring path = DefaultHistoryPath();
    Report h{{"path", Narrow(path)}};
    std::vector<std::string> lines;
    std::string problem;
    if (!ReadHistoryLines(path, kHistoryRecords, lines, problem)) {
        h["problem"] = problem;
        return h;
    }
    Report records = Report::array();
    for (const std::string& line : lines) {
        // With exceptions turned off, parse marks a broken line as discarded. Such a line is kept
        // as a plain string, so one damaged record neither ends the report nor vanishes from it.
        const auto record = Report::parse(line, nullptr, false);
        records.push_back(record.is_discarded() ? Report(Narrow(FromUtf8(line))) : record);
    }
    h["records"] = records;
    return h;
}

// The log's last lines, read only: a report never clears the log.
Report LogFacts(const Context& ctx) {
    Report l{{"path", Narrow(ctx.LogPath())}};
    const FileInfo info = InspectPath(ctx.LogPath());
    // A missing log, a folder or another special file stops here with its reason, before any
    // attempt to read lines from it.
    if (info.kind != FileKind::Regular) {
        l["problem"] = Narrow(FileKindProblem(info));
        return l;
    }
    std::vector<std::string> lines;
    if (!ReadLastLines(ctx.LogPath(), kLogTailLines, lines)) {
        l["problem"] = "cannot be read";
        return l;
    }
    Report tailLines = Report::array();
    for (std::string& line : lines) {
        // A line that ended in CR LF may still carry its CR, which would otherwise show up in the
        // JSON and the text.
        if (line.ends_with('\r')) line.pop_back();
        tailLines.push_back(Narrow(FromUtf8(line)));
    }
    l["tail"] = tailLines;
    return l;
}

// Each backend's scan, and for each chip found what `info` reads.
Report BackendFacts(Context& ctx, const std::vector<BackendScan>& scans, int& chips,
                    bool& refused) {
    Report backends = Report::array();
    for (const BackendScan& scan : scans) {
        Report b{{"name", scan.name}, {"started", scan.started}, {"vendor", Narrow(scan.vendor)}};
        if (!scan.started) {
            b["error"] = Narrow(scan.error);
            backends.push_back(b);
            continue;
        }
        b["adapter"] = Narrow(scan.adapter);
        b["ports"] = Narrow(scan.lines);
        Report found = Report::array();
        for (const uint32_t port : scan.ports) {
            ++chips;
            Report chip{{"port", port}};
            const std::string name = ctx.PortNameOf(scan.selector, port);
            if (!name.empty()) chip["portName"] = name;
            // As an update's table and events name the chip.
            chip["label"] = fmt::format("{} port {}", RunBackendName(scan.selector, ctx.Emulated()),
                                        PortText(scan.selector, port, name));
            // Its CMDB request is a write: never to a chip another run holds.
            std::string busy;
            const StationChip held{scan.selector, LockName(scan.selector, ctx.Emulated()),
                                   scan.name, port};
            if (const int code = ctx.HoldPort(held, busy)) {
                chip["error"] = busy;
                chip["inUse"] = code == kExitBusy;
                refused = refused || code == kExitBusy;
                found.push_back(chip);
                continue;
            }
            // Read through the backend the scan used, so a trace holds it too.
            GfxLib* gfx = ctx.Backend(scan.selector);
            ctx.engine.gfx = gfx;
            ChipInfo info;
            std::wstring lines;
            if (gfx != nullptr && gfx->Init() == GFX_OK) {
                const bool there =
                    ScanChipPort(Untraced(*gfx), *gfx, port, ctx.ProbeMode(),
                                 ctx.ProbeMode() == PROBE_DDC ? kDdcProbeAddress : 0, lines);
                if (there && ctx.engine.ReadChipInfo(info)) {
                    chip["info"] = ChipJson(info);
                    // Field figures for the link model: reads only, a short check.
                    chip["link"] = LinkReportJson(CheckPortLink(*gfx, scan.selector, *ctx.clock,
                                                                kDiagnoseReads, nullptr, nullptr));
                    // As info shows it: identification alone hides it.
                    uint8_t sink = 0;
                    chip["unfinishedUpdate"] = nullptr;
                    if (ctx.engine.ReadSinkMode(sink) == GFX_OK) {
                        if (const wchar_t* state = UnfinishedUpdateText(sink)) {
                            chip["unfinishedUpdate"] = {{"sinkMode", sink},
                                                        {"state", Narrow(state)}};
                        }
                    }
                } else {
                    chip["error"] = Narrow(QueryErrorLine(ctx.engine, gfx));
                }
                gfx->Uninit();
            } else {
                chip["error"] = gfx != nullptr ? Narrow(gfx->GetErrorText()) : "no backend";
            }
            ctx.engine.gfx = nullptr;
            found.push_back(chip);
        }
        b["chips"] = found;
        backends.push_back(b);
    }
    return backends;
}

std::string Text(const Report& r) {
    std::string out = std::string(kReportTextStart) + "\n";
    out += fmt::format(
        "{} {} (commit {}), {} {} {}\n\n", kCliName, r["tool"]["version"].get<std::string>(),
        r["tool"]["commit"].get<std::string>(), r["os"]["name"].get<std::string>(),
        r["os"]["release"].get<std::string>(), r["os"]["machine"].get<std::string>());
    const bool placeholder = r["tool"]["makerOuiPlaceholder"].get<bool>();
    out += fmt::format("Maker OUI written to the chip: {}{}\n\n",
                       r["tool"]["makerOui"].get<std::string>(),
                       placeholder ? " (placeholder: not a release build)" : "");
    out += PlatformText(r["platform"]) + "\nBackends:\n";
    for (const Report& b : r["backends"]) {
        if (!b["started"].get<bool>()) {
            out += fmt::format("  {}: not started: {}\n", b["name"].get<std::string>(),
                               b["error"].get<std::string>());
            continue;
        }
        out += fmt::format("  {} ({} [{}]):\n", b["name"].get<std::string>(),
                           b["vendor"].get<std::string>(), b["adapter"].get<std::string>());
        std::string ports = b["ports"];
        std::erase(ports, '\r');
        out += ports;
        for (const Report& c : b["chips"]) {
            // The chip as info says it, on one line: its lines joined.
            std::string chip = c.contains("info") ? c["info"]["summary"].get<std::string>()
                                                  : c["error"].get<std::string>();
            std::erase(chip, '\r');
            while (!chip.empty() && (chip.back() == ' ' || chip.back() == '\n'))
                chip.pop_back();
            for (size_t at; (at = chip.find('\n')) != std::string::npos;) {
                size_t from = at;
                while (from > 0 && chip[from - 1] == ' ')
                    --from;
                const size_t to = chip.find_first_not_of(' ', at + 1);
                chip.replace(from, (to == std::string::npos ? chip.size() : to) - from, "; ");
            }
            out += fmt::format("    {}: {}\n", c["label"].get<std::string>(), chip);
            if (c.contains("link")) {
                const Report& l = c["link"];
                out += fmt::format(
                    "      Link: {}: {} (median {:.0f} µs, 99th percentile {:.0f} µs, max {:.0f} "
                    "µs; a good link's {:.0f} µs)\n",
                    l["verdict"].get<std::string>(), l["reason"].get<std::string>(),
                    l["latencyUs"]["median"].get<double>(), l["latencyUs"]["p99"].get<double>(),
                    l["latencyUs"]["max"].get<double>(), l["modelUs"].get<double>());
            }
            if (c.contains("unfinishedUpdate") && !c["unfinishedUpdate"].is_null()) {
                const Report& u = c["unfinishedUpdate"];
                out += fmt::format(
                    "      Unfinished update: an earlier run left Sorv in {} (sink mode "
                    "0x{:02X}); '{} update' ends it\n",
                    u["state"].get<std::string>(), u["sinkMode"].get<int>(), kCliName);
            }
        }
    }
    const Report& s = r["settings"];
    out += fmt::format("\nSettings: {}\n", s["path"].get<std::string>());
    if (s.contains("problem")) out += fmt::format("  {}\n", s["problem"].get<std::string>());
    if (s.contains("keys")) {
        for (const auto& [key, value] : s["keys"].items())
            out += fmt::format("  {}={}\n", key, value.get<std::string>());
    }
    const Report& k = r["trustedKeys"];
    std::string folders;
    for (const Report& f : k["folders"])
        folders += (folders.empty() ? "" : ", ") + f.get<std::string>();
    out += fmt::format("\nTrusted package keys ({}):\n", folders);
    for (const Report& key : k["keys"])
        out +=
            fmt::format("  {} {}\n", key["id"].get<std::string>(), key["file"].get<std::string>());
    for (const Report& why : k["refused"])
        out += fmt::format("  {}\n", why.get<std::string>());
    if (k["keys"].empty() && k["refused"].empty()) out += "  none\n";
    const Report& h = r["history"];
    out += fmt::format("\nHistory: {}\n", h["path"].get<std::string>());
    if (h.contains("problem")) out += fmt::format("  {}\n", h["problem"].get<std::string>());
    if (h.contains("records")) {
        for (const Report& rec : h["records"])
            out += fmt::format("  {}\n", JsonText(rec, -1));
    }
    const Report& l = r["log"];
    out += fmt::format("\nLog: {}\n", l["path"].get<std::string>());
    if (l.contains("problem")) out += fmt::format("  {}\n", l["problem"].get<std::string>());
    if (l.contains("tail")) {
        for (const Report& line : l["tail"])
            out += fmt::format("  {}\n", line.get<std::string>());
    }
    out += fmt::format("\nChips found: {}\n", r["chipsFound"].get<int>());
    if (r.contains("likelyCause"))
        out += fmt::format("Likely cause: {}\n", r["likelyCause"].get<std::string>());
    return out;
}

}  // namespace

int RunDiagnose(Context& ctx, const std::string& outArg) {
    // A report shows the end of this tool's log only, never of another file.
    if (const auto head = ReadFileHead(ctx.LogPath(), sizeof kToolTitle);
        head && !head->empty() && !head->starts_with(ToUtf8(kToolTitle))) {
        return ctx.Fail(kExitFile, fmt::format("log file '{}' was not written by this tool; a "
                                               "report shows only this tool's log",
                                               Narrow(ctx.LogPath())));
    }
    Report report{{"report", "sorvisp-diagnose"},
                  {"verb", "diagnose"},
                  {"tool",
                   {{"version", SORV_VERSION},
                    {"commit", SORV_COMMIT},
                    {"makerOui", SORV_MAKER_OUI_TEXT},
                    {"makerOuiPlaceholder", std::string(SORV_MAKER_OUI_TEXT) == "00:00:00"}}},
                  {"os", OsFacts()}};
    // Written only once every lock is held, and only to a new file or an
    // earlier report.
    ProcessLock outLock;
    const std::wstring outPath = outArg.empty() ? L"" : ArgPath(outArg);
    if (!outPath.empty()) {
        std::string error;
        if (const int code = ClaimOutput(OutputKind::DiagnosticReport, outPath, ctx.TakenFiles(),
                                         outLock, error))
            return ctx.Fail(code, error);
    }
    ctx.OpenOutputs();
    report["platform"] = PlatformFacts(ctx);
    const std::vector<BackendScan> scans = ctx.ScanEveryBackend();
    int chips = 0;
    bool refused = false;
    report["backends"] = BackendFacts(ctx, scans, chips, refused);
    report["settings"] = SettingsFacts(ctx);
    report["trustedKeys"] = TrustedKeyFacts();
    report["history"] = HistoryFacts();
    report["log"] = LogFacts(ctx);
    report["chipsFound"] = chips;
    const std::string cause = LikelyCause(report["platform"], scans);
    if (!cause.empty()) report["likelyCause"] = cause;

    // The file keeps one line, as earlier reports begin; stdout is laid out
    // as every verb's document.
    const std::string json = JsonText(report, -1) + "\n";
    const std::string text = Text(report);
    ctx.console.Json(JsonText(report));
    if (outPath.empty()) {
        ctx.console.Text(FromUtf8(text));
    } else {
        if (!outLock.Rewrite(ctx.options.json ? json : text)) {
            return ctx.Fail(
                kExitFile, fmt::format("report file '{}' could not be written", PathText(outPath)));
        }
        ctx.console.Text(FromUtf8(fmt::format("Report written to {}\n", Narrow(outPath))));
        if (!cause.empty()) ctx.console.Text(FromUtf8(fmt::format("Likely cause: {}\n", cause)));
    }
    // A chip another run holds was left unread: the report is not whole.
    if (refused) {
        ctx.console.Error(
            "a chip is in use by another run and was not read; run diagnose again "
            "once that run has ended");
        return kExitBusy;
    }
    return chips > 0 ? kExitOk : kExitNoChip;
}

}  // namespace sorv::cli
