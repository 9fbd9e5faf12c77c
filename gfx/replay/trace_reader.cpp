#include "gfx/replay/trace_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "gfx/trace_format.h"
#include "platform/utf8.h"

namespace sorv {
namespace {

constexpr const char* kAuxKinds[] = {"native-read", "native-write", "ddc-read", "ddc-write"};

std::optional<std::vector<uint8_t>> FromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return bytes;
}

std::wstring Text(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? FromUtf8(it->get<std::string>()) : L"";
}

// A number that fits the field whole: a count or an address is never
// rounded, wrapped or clamped into it.
template <class T>
bool Number(const nlohmann::json& j, const char* key, T& out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return false;
    if constexpr (std::is_floating_point_v<T>) {
        out = it->get<T>();
        return true;
    } else {
        if (it->is_number_unsigned()) {
            const auto v = it->get<uint64_t>();
            if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
            out = static_cast<T>(v);
            return true;
        }
        if (!it->is_number_integer()) return false;
        const auto v = it->get<int64_t>();
        if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            (v > 0 &&
             static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
            return false;
        out = static_cast<T>(v);
        return true;
    }
}

// A field that is there must be right; one that is not keeps its default.
template <class T>
bool OptionalNumber(const nlohmann::json& j, const char* key, T& out) {
    return !j.contains(key) || Number(j, key, out);
}

bool ReadRecord(const nlohmann::json& j, TraceRecord& r) {
    if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string()) return false;
    r.kind = j["kind"].get<std::string>();
    int32_t status = 0;
    if (!Number(j, "status", status)) return false;
    r.status = static_cast<GfxStatus>(status);
    if (!OptionalNumber(j, "timeMs", r.timeMs) || !OptionalNumber(j, "error", r.errorCode))
        return false;
    r.errorText = Text(j, "text");
    if (r.kind == "init") {
        if (!j.contains("backend") || !j["backend"].is_string()) return false;
        r.backend = j["backend"].get<std::string>();
        r.vendor = Text(j, "vendor");
        r.adapter = Text(j, "adapter");
        r.driver = Text(j, "driver");
        return Number(j, "maxReply", r.maxReply);
    }
    r.adapter = Text(j, "adapter");
    r.driver = Text(j, "driver");
    if (r.kind == "scan") {
        r.output = Text(j, "output");
        r.portType = Text(j, "portType");
        r.portStatus = Text(j, "portStatus");
        return Number(j, "mode", r.mode) && Number(j, "port", r.port);
    }
    if (std::ranges::find(kAuxKinds, r.kind) == std::end(kAuxKinds)) return false;
    if (!Number(j, "address", r.address) || !Number(j, "length", r.length)) return false;
    if (!j.contains("bytes") || !j["bytes"].is_string()) return false;
    auto bytes = FromHex(j["bytes"].get<std::string>());
    if (!bytes) return false;
    r.bytes = std::move(*bytes);
    return true;
}

}  // namespace

std::optional<RecordedTrace> ReadTrace(std::string_view text, std::string& error) {
    RecordedTrace trace;
    size_t line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++line;
        const auto j = nlohmann::json::parse(raw, nullptr, false);
        if (line == 1) {
            int format = 0;
            if (j.is_discarded() || !j.is_object() || ToUtf8(Text(j, "trace")) != kTraceMagic) {
                error =
                    "line 1 is not a trace header: an old trace (written before sorvisp 2.2) or "
                    "not a trace; record the run again with --trace";
                return std::nullopt;
            }
            if (!Number(j, "format", format) || format != kTraceFormat) {
                error = fmt::format("trace format {} (this sorvisp reads format {})", format,
                                    kTraceFormat);
                return std::nullopt;
            }
            trace.tool = ToUtf8(Text(j, "tool"));
            trace.backend = ToUtf8(Text(j, "backend"));
            if (!OptionalNumber(j, "port", trace.port)) {
                error = "line 1 is not a trace header: its port is not a port id";
                return std::nullopt;
            }
            continue;
        }
        if (raw.empty() && pos >= text.size()) break;
        if (!j.is_discarded() && j.is_object() && j.value("kind", nlohmann::json()) == "end") {
            int exit = 0;
            if (Number(j, "exit", exit)) trace.exitCode = exit;
            continue;
        }
        TraceRecord r;
        r.line = line;
        if (j.is_discarded() || !ReadRecord(j, r)) {
            // A run killed while writing leaves its last line cut short:
            // what came before is the recording, and it ends early.
            if (j.is_discarded() && end >= text.size()) {
                trace.cutAtLine = line;
                break;
            }
            error = fmt::format("line {} is not a trace record", line);
            return std::nullopt;
        }
        trace.records.push_back(std::move(r));
    }
    if (line == 0) {
        error = "the file is empty";
        return std::nullopt;
    }
    return trace;
}

std::string DescribeRequest(std::string_view kind, uint32_t address, int32_t length,
                            const uint8_t* bytes, size_t count) {
    // A transfer is 16 bytes; a record of any other size is shown by its
    // first bytes and its length, never whole.
    constexpr size_t kShownBytes = 16;
    std::string out = fmt::format("{} 0x{:05X} length {}", kind, address, length);
    if (count > 0) {
        out += " [";
        for (size_t i = 0; i < std::min(count, kShownBytes); ++i)
            out += fmt::format("{}{:02x}", i > 0 ? " " : "", bytes[i]);
        if (count > kShownBytes) out += fmt::format(" ... {} bytes in all", count);
        out += "]";
    }
    return out;
}

}  // namespace sorv
