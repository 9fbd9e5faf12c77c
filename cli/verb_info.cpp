/*
 * Reads the chip's identity and, when a path is given, the F/W file, and reports both in one text
 * and one JSON document. A VersionQuery gathers the results of the two reads for VersionReport. A
 * failed chip read does not end the run: the file is still checked, and the exit status is chosen
 * at the very end. Errors are held in the engine, so they are copied out before the next engine
 * call.
 */
#include <fmt/xchar.h>

#include <nlohmann/json.hpp>

#include "app/report_text.h"
#include "cli/exit_codes.h"
#include "cli/output/json_fields.h"
#include "cli/verbs.h"
#include "images/file_reader.h"
#include "platform/program_name.h"
#include "platform/utf8.h"

namespace sorv::cli {

int RunInfo(Context& ctx, const std::string& fwArg) {
    std::wstring report;
    AdapterResult result = ADAPTER_NO_BACKEND;
    if (const int code = ctx.SelectAdapter(report, result)) return code;
    if (result != ADAPTER_CONNECTED) {
        ctx.console.Detail(report);
        ctx.Fail(kExitNoChip, ctx.NoChipError());
        ctx.console.Json(
            JsonText(nlohmann::json{{"verb", "info"}, {"error", ErrorJson(0, L"no chip found")}}));
        return kExitNoChip;
    }

    // The same query as "Get FW Version": the chip, then the F/W file.
    VersionQuery q;
    q.chipRead = ctx.engine.ReadChipInfo(q.chip);
    if (!q.chipRead) q.errorLine = QueryErrorLine(ctx.engine, ctx.active);
    // Taken now because LoadFwImage and ReadSinkMode below use the same engine and its last error.
    const nlohmann::json chipError = EngineErrorJson(ctx.engine, ctx.active);
    const std::wstring fwPath = fwArg.empty() ? ctx.settings.fwFilePath : ArgPath(fwArg);
    q.fwFileGiven = !fwPath.empty();
    if (q.fwFileGiven) {
        uint32_t size = 0;
        // An unreadable file leaves an empty image of type 0, which the document and the exit
        // status below read as a bad image.
        if (!ReadFwFile(fwPath, size, q.fwFileStatus)) {
            q.fwImage = FwImageInfo{};
        } else if (!ctx.engine.LoadFwImage(FwFileReader().Bytes().data(), size, q.fwImage)) {
            q.fwFileStatus = ctx.engine.GetLastErrorText();
        }
    }
    std::wstring text = VersionReport(q);
    // A chip an earlier run left in an unfinished update identifies as it
    // did before; only the sink mode register tells.
    uint8_t sink = 0;
    const wchar_t* unfinished = nullptr;
    // If the sink mode cannot be read, the report says nothing of an unfinished update.
    if (q.chipRead && ctx.engine.ReadSinkMode(sink) == GFX_OK) {
        unfinished = UnfinishedUpdateText(sink);
    }
    if (unfinished != nullptr) {
        text += fmt::format(
            L"Unfinished update: an earlier run left Sorv in {} (sink mode 0x{:02X}). '{} "
            L"update' ends it and programs the chip; if that fails, power-cycle the converter "
            L"and run the update again in iROM mode.\r\n",
            unfinished, sink, FromUtf8(kCliName));
    }
    ctx.Log(text);
    ctx.console.Text(text);

    // A read can succeed and still give chip type 0; that counts as no chip too.
    const bool chipKnown = q.chipRead && q.chip.chipType != 0;
    nlohmann::json doc = {{"verb", "info"}};
    if (chipKnown) {
        doc["chip"] = ChipJson(q.chip);
        // The key is there for each known chip, null when no update was left unfinished.
        doc["unfinishedUpdate"] = nullptr;
        if (unfinished != nullptr) {
            doc["unfinishedUpdate"] = {{"sinkMode", sink}, {"state", Narrow(unfinished)}};
        }
    } else {
        doc["error"] = chipError;
    }
    if (q.fwFileGiven) {
        doc["fwFile"] = {{"path", Narrow(fwPath)},
                         {"ok", q.fwImage.type != 0},
                         {"version", VersionString(q.fwImage.fwVersion)},
                         {"status", Narrow(q.fwFileStatus)}};
    }
    ctx.console.Json(JsonText(doc));
    if (!chipKnown) return kExitNoChip;
    // The chip's failure comes first: no chip and a bad file give kExitNoChip, a known chip and a
    // bad file kExitBadImage.
    return q.fwFileGiven && q.fwImage.type == 0 ? kExitBadImage : kExitOk;
}

}  // namespace sorv::cli
