#include "cli/json_fields.h"

#include <fmt/format.h>

#include "cli/context.h"

namespace sorv::cli {

std::string VersionString(uint32_t version) {
    return Narrow(FwVersionText(version));
}

nlohmann::json ChipJson(const ChipInfo& info) {
    std::string branch(reinterpret_cast<const char*>(info.branchId));
    return {{"mode", Narrow(ModeText(info.mode))},
            {"modeCode", info.mode},
            {"chipType", info.chipType},
            {"name", Narrow(ChipNameText(info.chipType, info.chipWord))},
            {"chipWord", fmt::format("0x{:04X}", info.chipWord)},
            {"cut", Narrow(CutText(info.chipWord))},
            {"branchId", branch},
            {"fwVersion", VersionString(info.fwVersion)},
            {"cmdbVersion", Narrow(CmdbVersionText(info.cmdbVersion))},
            {"cmdbRevision", Narrow(CmdbRevisionText(info.cmdbRevision))},
            {"summary", Narrow(ChipInfoText(info))}};
}

nlohmann::json ErrorJson(int32_t code, const std::wstring& text) {
    return {{"code", code}, {"text", Narrow(text)}};
}

nlohmann::json EngineErrorJson(const IspEngine& engine, GfxLib* gfx) {
    const int32_t code = engine.LastErrorCode();
    if (code == GFX_DRIVER_ERROR && gfx != nullptr) {
        return {{"code", code},
                {"text", Narrow(engine.GetLastErrorText())},
                {"driverCode", gfx->GetErrorCode()},
                {"driverText", Narrow(gfx->GetErrorText())}};
    }
    return ErrorJson(code, engine.GetLastErrorText());
}

}  // namespace sorv::cli
