/*
 * Calls a visitor for each chip found on the station, one after the other. Every port is locked
 * before the first visit, so a port that cannot be had ends the run before any visitor is called.
 * The backends are stopped after the station scan, so each visit starts its own again.
 */
#include "cli/context/every_chip.h"

#include <fmt/format.h>

#include "cli/exit_codes.h"
#include "cli/output/json_fields.h"
#include "gfx/chip_ports.h"

namespace sorv::cli {

int VisitEveryChip(Context& ctx, nlohmann::json& doc, const std::function<bool()>& stopped,
                   const std::function<void(const ChipVisit&)>& visit) {
    std::wstring report;
    const std::vector<StationChip> found = ctx.FindStationChips(report);
    for (const StationChip& chip : found) {
        std::string error;
        if (const int code = ctx.HoldPort(chip, error)) return ctx.Fail(code, error);
    }
    ctx.OpenOutputs();
    if (found.empty()) {
        ctx.console.Text(report);
        ctx.Fail(kExitNoChip, "no chip found on this station");
        doc["error"] = ErrorJson(0, L"no chip found on this station");
        ctx.console.Json(JsonText(doc));
        return kExitNoChip;
    }
    ctx.console.Detail(report);
    for (const StationChip& chip : found) {
        GfxLib* gfx = ctx.Backend(chip.selector);
        const std::string label =
            fmt::format("{} port {}", chip.name, PortText(chip.selector, chip.port, chip.portName));
        // The remaining chips are still passed to visit, with no backend and the last field true,
        // so none goes unreported.
        if (stopped()) {
            visit({chip, label, nullptr, true});
            continue;
        }
        std::wstring lines;
        const bool started = gfx != nullptr && gfx->Init() == GFX_OK;
        // The chip must answer again, as it may have gone since the scan; otherwise the visitor
        // gets a null backend.
        const bool there = started && ScanChipPort(Untraced(*gfx), *gfx, chip.port, ctx.ProbeMode(),
                                                   ctx.ProbeMode() == PROBE_DDC ? 0x6E : 0, lines);
        visit({chip, label, there ? gfx : nullptr});
        // The visitor may use the backend only during its call.
        if (started) gfx->Uninit();
    }
    return kExitOk;
}

}  // namespace sorv::cli
