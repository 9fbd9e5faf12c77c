/*
 * Builds the lines of a trace as strings, each one JSON object with its line end, and leaves
 * writing them to the caller. Transfer lines are formatted by hand, while init and scan lines go
 * through a JSON object. ReadTrace and ReadRecord look fields up by these names and refuse a
 * record that lacks a required one, so both sides must change together.
 */
#include "gfx/trace_format.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/utf8.h"
#include "sorv_version.h"

namespace sorv {
namespace {

// Always two digits a byte, 5 giving "05", since the reader refuses an odd count.
std::string Hex(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        constexpr char kDigits[] = "0123456789abcdef";
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// An indent of -1 keeps the record on one line, which a line-by-line reader needs. Invalid UTF-8
// is replaced, where the default handler would throw.
std::string Line(const nlohmann::json& record) {
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The error is asked of gfx now, so the line must be built before another call changes it.
void AddError(nlohmann::json& record, GfxStatus status, GfxLib& gfx) {
    if (status == GFX_OK) return;
    record["error"] = gfx.GetErrorCode();
    record["text"] = ToUtf8(gfx.GetErrorText());
}

}  // namespace

std::string TraceHeaderLine(std::string_view backend, uint32_t port, std::string_view connector) {
    // Written field by field: the first must be the one files are known by.
    const auto quoted = [](std::string_view text) {
        // The dump brings its own quotes and escapes, so the format string below adds none around
        // these values.
        return nlohmann::json(std::string(text))
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string line =
        fmt::format("{},\"format\":{},\"tool\":{},\"backend\":{},\"port\":{}", kTraceHeaderStart,
                    kTraceFormat, quoted(SORV_VERSION), quoted(backend), port);
    if (!connector.empty()) line += fmt::format(",\"connector\":{}", quoted(connector));
    return line + "}\n";
}

std::string TraceLine(const AuxTrace& t) {
    if (!t.event.empty()) return std::string(t.event);
    std::string line = fmt::format(
        "{{\"timeMs\":{:.3f},\"kind\":\"{}\",\"address\":{},\"length\":{},"
        "\"bytes\":\"{}\",\"status\":{}",
        t.timeMs, t.kind, t.address, t.length, Hex(t.bytes), static_cast<int>(t.status));
    if (t.status != GFX_OK) {
        // Rare, so the library's escaping is worth its cost here.
        line += fmt::format(",\"error\":{},\"text\":{}", t.errorCode,
                            nlohmann::json(ToUtf8(t.errorText))
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return line + "}\n";
}

// It carries no status; ReadLine knows it by its kind before a status is asked for.
std::string TraceEndLine(int exitCode) {
    return fmt::format("{{\"kind\":\"end\",\"exit\":{}}}\n", exitCode);
}

// The backend name matters to a replay, which starts at the first init line of the backend started
// last.
std::string TraceInitLine(double timeMs, std::string_view backend, GfxStatus status, GfxLib& gfx) {
    nlohmann::json record{{"timeMs", timeMs},
                          {"kind", "init"},
                          {"backend", backend},
                          {"status", static_cast<int>(status)},
                          {"vendor", ToUtf8(gfx.vendorName)},
                          {"adapter", ToUtf8(gfx.adapterName)},
                          {"driver", ToUtf8(gfx.driverVersion)},
                          {"maxReply", gfx.GetMaxReplySize()}};
    AddError(record, status, gfx);
    return Line(record);
}

// Of the two ports, port is the one ReadRecord requires, with mode; askedPort and ddcAddress are
// not read back.
std::string TraceScanLine(double timeMs, int32_t mode, uint8_t ddcAddress, uint32_t askedPort,
                          uint32_t port, GfxStatus status, const std::wstring& output,
                          GfxLib& gfx) {
    nlohmann::json record{{"timeMs", timeMs},
                          {"kind", "scan"},
                          {"mode", mode},
                          {"ddcAddress", ddcAddress},
                          {"askedPort", askedPort},
                          {"port", port},
                          {"status", static_cast<int>(status)},
                          {"output", ToUtf8(output)},
                          {"adapter", ToUtf8(gfx.adapterName)},
                          {"driver", ToUtf8(gfx.driverVersion)},
                          {"portType", ToUtf8(gfx.portType)},
                          {"portStatus", ToUtf8(gfx.portStatus)}};
    AddError(record, status, gfx);
    return Line(record);
}

}  // namespace sorv
