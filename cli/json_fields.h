#pragma once

#include <nlohmann/json.hpp>

#include "engine/chip_info.h"
#include "engine/isp_engine.h"

namespace sorv::cli {

// The chip's line as info's report starts: name, cut, mode and version,
// without the CMDB line.
std::wstring ChipSummaryLine(const ChipInfo& info);
// cmdbRead false: the chip was identified by reads alone (the CMDB request is
// a write), so its CMDB is unknown (null), not absent.
nlohmann::json ChipJson(const ChipInfo& info, bool cmdbRead = true);
nlohmann::json ErrorJson(int32_t code, const std::wstring& text);
// The engine's last error, with the backend's text for a driver error.
nlohmann::json EngineErrorJson(const IspEngine& engine, GfxLib* gfx);
std::string VersionString(uint32_t version);
// The document as text; bytes that are not UTF-8 never make it fail.
std::string JsonText(const nlohmann::json& doc);

}  // namespace sorv::cli
