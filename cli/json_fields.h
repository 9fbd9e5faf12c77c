#pragma once

#include <nlohmann/json.hpp>

#include "engine/chip_info.h"
#include "engine/isp_engine.h"

namespace sorv::cli {

nlohmann::json ChipJson(const ChipInfo& info);
nlohmann::json ErrorJson(int32_t code, const std::wstring& text);
// The engine's last error, with the backend's text for a driver error.
nlohmann::json EngineErrorJson(const IspEngine& engine, GfxLib* gfx);
std::string VersionString(uint32_t version);
// The document as text; bytes that are not UTF-8 never make it fail.
std::string JsonText(const nlohmann::json& doc);

}  // namespace sorv::cli
