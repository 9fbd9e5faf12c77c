/*
 * Shapes a chip's identity and the engine's last error into JSON objects, plus short text forms of
 * the same facts. Wide text passes through Narrow on its way into JSON. The key names matter
 * beyond this code: the history table looks up name, mode, fwVersion, code, text and driverText in
 * a record, and reads a key it does not find as empty text.
 */
#include "cli/output/json_fields.h"

#include <fmt/format.h>

#include "app/report_text.h"
#include "cli/context/context.h"
#include "gfx/branch_id.h"

namespace sorv::cli {

std::string VersionString(uint32_t version) {
    return Narrow(FwVersionText(version));
}

std::wstring ChipSummaryLine(const ChipInfo& info) {
    std::wstring line = FirstLine(ChipInfoText(info));
    while (!line.empty() && line.back() == L' ')
        line.pop_back();
    return line;
}

nlohmann::json ChipJson(const ChipInfo& info, bool cmdbRead) {
    const std::string branch = Narrow(ChipBytesText(info.branchId, sizeof info.branchId));
    // Identified by reads alone, the chip's CMDB is unknown, not absent.
    const auto ifRead = [&](const std::string& text) {
        return cmdbRead ? nlohmann::json(text) : nlohmann::json();
    };
    // Null and missing keys read alike in the history table, where a chip without fwVersion is
    // shown by its mode instead. With the CMDB unread, summary shrinks to the report's first line.
    return {{"mode", Narrow(ModeText(info.mode))},
            {"modeCode", info.mode},
            {"chipType", info.chipType},
            {"name", Narrow(ChipNameText(info.chipType, info.chipWord))},
            {"chipWord", fmt::format("0x{:04X}", info.chipWord)},
            {"cut", Narrow(CutText(info.chipWord))},
            {"branchId", branch},
            // An iROM chip runs no firmware: no version, not an empty one.
            {"fwVersion", info.mode == MODE_APP ? nlohmann::json(VersionString(info.fwVersion))
                                                : nlohmann::json()},
            {"cmdbVersion", ifRead(Narrow(CmdbVersionText(info.cmdbVersion)))},
            {"cmdbRevision", ifRead(Narrow(CmdbRevisionText(info.cmdbRevision)))},
            {"summary", Narrow(cmdbRead ? ChipInfoText(info) : ChipSummaryLine(info))}};
}

nlohmann::json ErrorJson(int32_t code, const std::wstring& text) {
    return {{"code", code}, {"text", Narrow(text)}};
}

nlohmann::json EngineErrorJson(const IspEngine& engine, GfxLib* gfx) {
    const int32_t code = engine.LastErrorCode();
    // The driver keys are present only for a driver error; a history row then shows driverText and
    // leaves the code out.
    if (const auto driver = DriverErrorOf(engine, gfx)) {
        return {{"code", code},
                {"text", Narrow(engine.GetLastErrorText())},
                {"driverCode", driver->code},
                {"driverText", Narrow(driver->text)}};
    }
    return ErrorJson(code, engine.GetLastErrorText());
}

}  // namespace sorv::cli
