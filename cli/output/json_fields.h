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
// The document as text (indent -1: one line). Its strings hold no carriage
// return: line ends are "\n", as a JSON reader expects, never the log's
// "\r\n". Bytes that are not UTF-8 never make it fail.
template <class Json = nlohmann::json>
std::string JsonText(Json doc, int indent = 2) {
    const auto plain = [](auto& self, Json& node) -> void {
        if (node.is_string()) {
            std::string& text = node.template get_ref<std::string&>();
            std::erase(text, '\r');
        } else if (node.is_structured()) {
            for (auto& child : node)
                self(self, child);
        }
    };
    plain(plain, doc);
    return doc.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace sorv::cli
