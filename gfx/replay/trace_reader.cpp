/*
 * Turns the lines of a recorded trace into records, in two passes over the same TraceLines.
 * ReadTrace goes through the file once, checks the header and the records, and keeps only totals
 * and positions; TraceRecords then rewinds and parses the lines again as records are asked for,
 * holding a window of them. Both passes sort lines with ReadLine, so an index counted in the first
 * names the same record in the second. The second pass leans on the first: it passes over the
 * header unexamined and shows a problem only as an early end.
 */
#include "gfx/replay/trace_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "gfx/trace_format.h"
#include "platform/json_depth.h"
#include "platform/utf8.h"

namespace sorv {
namespace {

constexpr const char* kAuxKinds[] = {"native-read", "native-write", "ddc-read", "ddc-write"};

// Two digits make one byte, high half first: "5a" gives 5 << 4 | 10, 0x5A. An odd count or one
// wrong character rejects the whole string, while an empty string gives an empty list, not a
// failure.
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

// A missing key and a value that is not a string both read as empty, so a text never fails a
// record here. Where a string is required, ReadRecord checks for it itself.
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
        // The parser stores non-negative integers as unsigned, so they are compared as uint64_t
        // before narrowing: 70000 for a uint16_t is over 65535 and is refused, not wrapped to
        // 4464.
        if (it->is_number_unsigned()) {
            const auto v = it->get<uint64_t>();
            if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
            out = static_cast<T>(v);
            return true;
        }
        // A number written with a fraction or an exponent is held as floating point, so 16.0 is
        // refused for an integer field.
        if (!it->is_number_integer()) return false;
        const auto v = it->get<int64_t>();
        // For an unsigned T the minimum is 0, so -1 stops at the first test. The v > 0 guard keeps
        // a valid negative from being cast to a huge unsigned value and refused by the second.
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
    // The status is required, while timeMs and error may be absent and then stay 0. Each int32_t
    // value is accepted as a status.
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
    // Length and byte count are not held to each other: the tracer reports a failed native read
    // with the length asked for but no bytes.
    if (!Number(j, "address", r.address) || !Number(j, "length", r.length)) return false;
    if (!j.contains("bytes") || !j["bytes"].is_string()) return false;
    auto bytes = FromHex(j["bytes"].get<std::string>());
    if (!bytes) return false;
    r.bytes = std::move(*bytes);
    return true;
}

}  // namespace

namespace {

enum class LineIs { Record, Skipped, Cut, Bad };

// A line after the header: a record, the end record or an empty last line
// (skipped, the end's status kept), the cut-short last line of a killed run,
// or not a record.
LineIs ReadLine(const std::string& raw, bool unended, TraceRecord& r, std::optional<int>& exitCode,
                bool& end) {
    // This is what follows the final line end. An empty line anywhere else goes on to the parser,
    // fails there and counts as Bad.
    if (raw.empty() && unended) return LineIs::Skipped;
    // Nesting is checked before the parser sees the line, and a line too deep becomes the same
    // discarded value as one that does not parse. Parsing is told not to throw, so is_discarded()
    // is the only sign of failure.
    const auto j = JsonDepthWithin(raw) ? nlohmann::json::parse(raw, nullptr, false)
                                        : nlohmann::json(nlohmann::json::value_t::discarded);
    if (!j.is_discarded() && j.is_object() && j.value("kind", nlohmann::json()) == "end") {
        int exit = 0;
        // Without a usable exit number exitCode stays as it was, but end is still set, so endLine
        // shows that the run did write its end record.
        if (Number(j, "exit", exit)) exitCode = exit;
        end = true;
        return LineIs::Skipped;
    }
    if (!j.is_discarded() && ReadRecord(j, r)) return LineIs::Record;
    // A run killed while writing leaves its last line cut short: what came
    // before is the recording, and it ends early.
    return j.is_discarded() && unended ? LineIs::Cut : LineIs::Bad;
}

}  // namespace

std::optional<RecordedTrace> ReadTrace(TraceLines& lines, std::string& error) {
    RecordedTrace trace;
    if (!lines.Rewind(error)) return std::nullopt;
    size_t line = 0;
    std::string raw;
    bool unended = false;
    // The driven backend is the last one started; its first start is where
    // a replay begins.
    std::string lastStarted;
    std::vector<std::pair<std::string, size_t>> firstStarts;
    // Next returns false at the end of the file and on a read error alike. Only a non-empty error
    // tells them apart after the loop, and nothing here clears it, so it has to come in empty.
    while (lines.Next(raw, unended, error)) {
        ++line;
        if (line == 1) {
            const auto j = JsonDepthWithin(raw)
                               ? nlohmann::json::parse(raw, nullptr, false)
                               : nlohmann::json(nlohmann::json::value_t::discarded);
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
        TraceRecord r;
        bool end = false;
        const LineIs is = ReadLine(raw, unended, r, trace.exitCode, end);
        if (end) trace.endLine = line;
        if (is == LineIs::Skipped) continue;
        if (is == LineIs::Cut) {
            trace.cutAtLine = line;
            break;
        }
        if (is == LineIs::Bad) {
            error = fmt::format("line {} is not a trace record", line);
            return std::nullopt;
        }
        if (r.kind == "init") {
            lastStarted = r.backend;
            // Only a backend's first start is kept. The count has not yet been raised for this
            // record, so it is the record's own index from 0.
            if (std::ranges::find(firstStarts, r.backend, &std::pair<std::string, size_t>::first) ==
                firstStarts.end())
                firstStarts.emplace_back(r.backend, trace.records);
        }
        ++trace.records;
        trace.lastLine = line;
    }
    if (!error.empty()) return std::nullopt;
    if (line == 0) {
        error = "the file is empty";
        return std::nullopt;
    }
    // With starts of A at 0, B at 1 and B again at 3, the last started is B and firstServed
    // becomes 1. A trace without any start leaves it at 0.
    for (const auto& [backend, index] : firstStarts) {
        if (backend == lastStarted) trace.firstServed = index;
    }
    return trace;
}

// Reads forward until the window reaches record i; it cannot go back, so an index before first_
// gives nullptr. Appending to a deque leaves references to its elements valid, so pointers given
// out earlier survive later calls.
const TraceRecord* TraceRecords::At(size_t i) {
    std::string problem;
    if (!started_) {
        started_ = true;
        // Past the header: the lines were checked whole before.
        std::string header;
        bool unended = false;
        ended_ = !lines_->Rewind(problem) || !lines_->Next(header, unended, problem);
        line_ = 1;
    }
    // A skipped line adds nothing to the window, so the loop simply reads on. With first_ at 5 and
    // three records held, 7 is served from window_[2], while 8 needs another line.
    while (i >= first_ + window_.size() && !ended_) {
        std::string raw;
        bool unended = false;
        if (!lines_->Next(raw, unended, problem)) {
            ended_ = true;
            break;
        }
        ++line_;
        TraceRecord r;
        r.line = line_;
        std::optional<int> exitCode;
        bool end = false;
        const LineIs is = ReadLine(raw, unended, r, exitCode, end);
        if (is == LineIs::Record) {
            window_.push_back(std::move(r));
        } else if (is != LineIs::Skipped) {
            // A cut or bad line ends the records for good; the caller sees the same nullptr as
            // past the last one.
            ended_ = true;
        }
    }
    return i >= first_ && i < first_ + window_.size() ? &window_[i - first_] : nullptr;
}

// Steps only over records already read, so first_ stays the index of the window's front, or of the
// next record to be read when the window is empty.
void TraceRecords::LetGoBefore(size_t i) {
    while (!window_.empty() && first_ < i) {
        window_.pop_front();
        ++first_;
    }
}

// With a count of 0 the brackets are left out and bytes is not touched. A count of 20 shows 16
// bytes, then "... 20 bytes in all".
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
