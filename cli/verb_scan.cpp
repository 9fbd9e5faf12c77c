/*
 * Looks for chips and reports them as text and JSON, either the one adapter the context selects or
 * every chip it can visit. The single scan turns the selection result into its exit code and adds
 * a hint when nothing was found. The full scan opens a fresh engine for each chip, collects a text
 * line and a JSON object side by side, and prints both after the last visit.
 */
#include <fmt/xchar.h>

#include <nlohmann/json.hpp>

#include "app/report_text.h"
#include "cli/context/every_chip.h"
#include "cli/exit_codes.h"
#include "cli/output/json_fields.h"
#include "cli/update/update_steps.h"
#include "cli/verbs.h"
#include "platform/program_name.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

// Indexed by the value of AdapterResult, so the order must follow that enum, and a new value there
// needs a name here.
constexpr const char* kResultNames[] = {"ADAPTER_CONNECTED", "ADAPTER_PORT_NOT_FOUND",
                                        "ADAPTER_INIT_FAILED", "ADAPTER_NO_BACKEND"};

}  // namespace

int RunScan(Context& ctx) {
    std::wstring report;
    AdapterResult result = ADAPTER_NO_BACKEND;
    // A nonzero code ends the scan at once, before the report or the document is printed. Finding
    // no chip is not such a case: it comes back through result and still gets its document below.
    if (const int code = ctx.SelectAdapter(report, result)) return code;
    const bool connected = result == ADAPTER_CONNECTED;
    ctx.console.Text(report);
    if (connected) {
        ctx.console.Text(fmt::format(L"Connected: {} port {} ({})\r\n", ctx.active->vendorName,
                                     FromUtf8(PortText(ctx.activeSelector, ctx.port)),
                                     ctx.active->portType));
    } else {
        // Fail does not leave the function, so the JSON document follows the error in both
        // branches.
        if (!ctx.options.port.empty()) {
            // A port asked for names the ports there are.
            ctx.Fail(kExitNoChip, ctx.NoChipError());
        } else {
            ctx.Fail(kExitNoChip, "no chip found (see the report above and the log)");
            // Where to go from an empty scan: why the drivers showed no chip,
            // or the tool tried without one.
            ctx.console.Note(fmt::format(
                "next: '{0} diagnose' reports the graphics drivers, their access and "
                "every backend's scan; '{0} scan --sim clock=virtual' is a dry run with "
                "the simulated chip",
                kCliName));
        }
    }
    nlohmann::json doc = {{"verb", "scan"},
                          {"result", kResultNames[result]},
                          {"resultCode", static_cast<int>(result)},
                          {"report", Narrow(report)}};
    // Tested apart from connected: an adapter can be active without a connection, and the document
    // then names its backend but has no port.
    if (ctx.active != nullptr) {
        doc["backend"] = Narrow(ctx.active->vendorName);
        doc["adapter"] = Narrow(ctx.active->adapterName);
    }
    if (connected) {
        doc["port"] = ctx.port;
        doc["portType"] = Narrow(ctx.active->portType);
    }
    ctx.console.Json(JsonText(doc));
    return connected ? kExitOk : kExitNoChip;
}

int RunScanAll(Context& ctx) {
    // No chip found is an empty list, not a missing one.
    nlohmann::json doc = {{"verb", "scan"}, {"all", true}, {"chips", nlohmann::json::array()}};
    nlohmann::json chips = nlohmann::json::array();
    std::wstring text;
    // Each visit adds to text and chips through the captured references. The list enters doc only
    // after the visits have succeeded.
    const int code = VisitEveryChip(
        ctx, doc, [] { return false; },
        [&](const ChipVisit& v) {
            nlohmann::json chip = {
                {"port", v.label}, {"backend", v.chip.name}, {"portNumber", v.chip.port}};
            if (!v.chip.portName.empty()) chip["portName"] = v.chip.portName;
            // Reads only: the CMDB request is a write, so the chip's CMDB is
            // info's to show.
            IspEngine engine;
            // The engine is new for each visit, so no error or state of one chip reaches the next;
            // only the clock is shared.
            engine.gfx = v.gfx;
            engine.clock = ctx.clock;
            ChipBefore before;
            std::wstring line;
            // The null test must come first, since the reads below go through this interface. An
            // unreadable chip still gets its entry, with an error in place of the chip data, and
            // the scan goes on.
            if (v.gfx == nullptr) {
                chip["error"] = "the chip no longer answers on its port";
                line = L"the chip no longer answers on its port";
            } else if (!ReadChipBefore(engine, before, false)) {
                chip["error"] = Narrow(QueryErrorLine(engine, v.gfx));
                line = L"chip not readable: " + QueryErrorLine(engine, v.gfx);
            } else {
                chip["chip"] = ChipJson(before.info, false);
                line = ChipSummaryLine(before.info);
                // Null means that no update was left unfinished, and the key is then left out.
                if (const wchar_t* state = UnfinishedUpdateText(before.sinkMode)) {
                    chip["unfinishedUpdate"] = {{"sinkMode", before.sinkMode},
                                                {"state", Narrow(state)}};
                    line += fmt::format(L"; an earlier update was left in {}", state);
                }
            }
            // The listing keeps one row per chip, so a longer error is cut to its first line here;
            // the JSON holds it whole.
            text += FromUtf8(v.label) + L": " + FirstLine(line) + L"\r\n";
            chips.push_back(chip);
        });
    // On failure the lines and chips gathered so far are dropped and only the code is passed on.
    if (code != kExitOk) return code;
    const std::wstring heading =
        fmt::format(L"{} chip{} found:\r\n", chips.size(), chips.size() == 1 ? L"" : L"s");
    ctx.Log(heading + text);
    ctx.console.Text(heading + text);
    doc["chips"] = chips;
    ctx.console.Json(JsonText(doc));
    // Chips that could not be read do not change this code; a caller finds them by their error
    // key.
    return kExitOk;
}

}  // namespace sorv::cli
