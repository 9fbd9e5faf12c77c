#include "cli/output/history_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/files.h"
#include "platform/json_depth.h"
#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/user_folders.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

constexpr wchar_t kHistoryName[] = L"history.jsonl";
// A history this large is not read whole: --last reads its end.
constexpr uint64_t kMaxHistoryBytes = 256u << 20;
// A record is far shorter; the first line is looked at within this much.
constexpr size_t kHeadBytes = 64 * 1024;
// The end of a file that --last, and a report's log tail, read at most, and
// the most of one line they show.
constexpr uint64_t kTailCap = 1u << 20;
constexpr size_t kLineCap = 64 * 1024;

// Non-empty lines without their line ends, in order.
void SplitLines(const std::string& text, std::vector<std::string>& lines) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
}

std::optional<char> LastByte(const std::wstring& path) {
    std::ifstream in(FsPath(path), std::ios::binary | std::ios::ate);
    if (!in || in.tellg() <= 0) return std::nullopt;
    in.seekg(-1, std::ios::end);
    char c = 0;
    return in.get(c) ? std::optional(c) : std::nullopt;
}

}  // namespace

bool ReadLastLines(const std::wstring& path, size_t count, std::vector<std::string>& lines) {
    std::ifstream in(FsPath(path), std::ios::binary | std::ios::ate);
    if (!in) return false;
    // One read of the file's end, whatever its size: what it costs is
    // bounded, and so is what a line shows.
    const auto end = static_cast<uint64_t>(in.tellg());
    const uint64_t start = end > kTailCap ? end - kTailCap : 0;
    std::string tail(static_cast<size_t>(end - start), '\0');
    in.seekg(static_cast<std::streamoff>(start));
    if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) return false;
    // The first line began before what was read: shown by its end, marked,
    // when it is among the lines asked for.
    std::string partLine;
    if (start > 0) {
        const size_t first = std::min(tail.find('\n'), tail.size());
        partLine = "[...] " +
                   tail.substr(first > kLineCap ? first - kLineCap : 0, std::min(first, kLineCap));
        tail.erase(0, first + 1);
    }
    std::vector<std::string> all;
    if (!partLine.empty()) all.push_back(partLine);
    SplitLines(tail, all);
    const size_t from = all.size() > count ? all.size() - count : 0;
    for (size_t i = from; i < all.size(); ++i) {
        std::string& line = all[i];
        if (line.size() > kLineCap) {
            line = fmt::format("{} [... {} bytes in all]", line.substr(0, kLineCap), line.size());
        }
        lines.push_back(std::move(line));
    }
    return true;
}

namespace {

// Whether a non-empty file's first line is a history record; problem is
// notOurs, or why it cannot be read.
bool BeginsAsHistory(const std::wstring& path, const char* notOurs, std::string& problem) {
    const auto head = ReadFileHead(path, kHeadBytes);
    if (!head) {
        problem = "cannot be read";
        return false;
    }
    std::string first = head->substr(0, head->find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    if (IsHistoryRecord(first)) return true;
    problem = notOurs;
    return false;
}

// A file that is empty when read, not only by its size: a pseudo-file
// (/proc/self/environ) shows size 0 and has lines all the same.
bool ReadsEmpty(const std::wstring& path, const FileInfo& info) {
    if (info.size > 0) return false;
    const auto head = ReadFileHead(path, 1);
    return head && head->empty();
}

constexpr char kNotOurs[] =
    "exists and is not a history of this tool; it is left as it is (choose another file, or "
    "remove it)";

// Makes the file's folder when it is missing; false with the reason.
bool MakeHistoryFolder(const std::wstring& path, std::string& problem) {
    std::string why;
    if (MakeFolderOf(path, why)) return true;
    problem = "cannot create its folder: " + why;
    return false;
}

// Appends, making the file's folder first when it is missing.
bool AppendWithFolder(const std::wstring& path, const std::string& bytes, std::string& problem) {
    if (!MakeHistoryFolder(path, problem)) return false;
    std::wstring why;
    if (!AppendToFile(path, bytes, why)) {
        problem = "cannot be written: " + DisplayText(why);
        return false;
    }
    return true;
}

}  // namespace

std::wstring DefaultHistoryPath() {
#ifdef _WIN32
    const std::wstring data = PathFromEnv("LOCALAPPDATA");
    return data.empty() ? L"" : data + L"\\SorvISP\\" + kHistoryName;
#else
    const std::wstring data = UserDataFolder();
    return data.empty() ? L"" : data + kHistoryName;
#endif
}

namespace {

std::string Field(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// "Gfx Error: ..." or "Error (7): ...", as the run's own last lines (and a
// station's table) said it; one line, a reason on a line of its own joined.
std::string ErrorText(const nlohmann::json& error) {
    const std::string text = Field(error, "text");
    const std::string driverText = Field(error, "driverText");
    const std::string code = Field(error, "code");
    std::string said = text;
    // A driver's text is kept only for a graphics driver error.
    if (!driverText.empty()) {
        said = "Gfx Error: " + driverText;
    } else if (!code.empty() && code != "0" && !text.empty()) {
        said = fmt::format("Error ({}): {}", code, text);
    }
    std::string line;
    bool lineStart = false;
    for (const char c : said) {
        if (lineStart && c == ' ') continue;
        lineStart = c == '\n';
        line += lineStart ? ' ' : c;
    }
    return line;
}

// Where a record ran, as the run's table named it: "nvidia-emulated port
// 0x80061000", "linux port 1 (card0-DP-1)". Older records name the backend
// as it names itself, and the port as a number.
std::string Where(const nlohmann::json& e) {
    std::string where = Field(e, "backend");
    const std::string port =
        Field(e, "portLabel").empty() ? Field(e, "port") : Field(e, "portLabel");
    if (!port.empty()) where = fmt::format("{} port {}", where, port);
    if (!Field(e, "portName").empty()) where = fmt::format("{} ({})", where, Field(e, "portName"));
    return where;
}

// Characters, not bytes, so a name outside ASCII keeps the columns.
size_t Width(const std::string& text) {
    return static_cast<size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// One line of the table, in columns: when, result, where, chip, image,
// duration, error; for a link check, its verdict's reason after the chip.
std::vector<std::string> HistoryCells(const nlohmann::json& e) {
    const nlohmann::json chip = e.value("chipBefore", nlohmann::json::object());
    const std::string running =
        Field(chip, "fwVersion").empty() ? Field(chip, "mode") : Field(chip, "fwVersion");
    const std::string before = fmt::format("{} {}", Field(chip, "name"), running);
    if (Field(e, "verb") == "linkcheck") {
        return {Field(e, "time"),
                Field(e, "result"),
                Where(e),
                before,
                "",
                "",
                Field(e.value("linkCheck", nlohmann::json::object()), "reason")};
    }
    const std::string ms = Field(e, "durationMs");
    return {Field(e, "time"),
            Field(e, "result"),
            Where(e),
            fmt::format("{} -> {}", before, Field(e, "fwVersion")),
            ms.empty() ? "" : ms + " ms",
            "",
            ErrorText(e.value("error", nlohmann::json::object()))};
}

// Columns as wide as their widest cell, the duration right-aligned, and no
// blanks after a row's last cell; a row of one cell (an unreadable line)
// is shown whole and sets no width.
std::string HistoryTable(const std::vector<std::vector<std::string> >& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        if (row.size() < 2) continue;
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], Width(row[i]));
    }
    std::string text;
    for (const auto& row : rows) {
        if (row.size() < 2) {
            text += (row.empty() ? "" : row[0]) + '\n';
            continue;
        }
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            if (widths[i] == 0) continue;
            const size_t pad = widths[i] - Width(row[i]);
            const std::string cell =
                i == 4 ? std::string(pad, ' ') + row[i] : row[i] + std::string(pad, ' ');
            line += (line.empty() ? "" : "  ") + cell;
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + '\n';
    }
    return text;
}

nlohmann::json ParseHistoryRecord(const std::string& line) {
    if (!JsonDepthWithin(line)) return nlohmann::json(nlohmann::json::value_t::discarded);
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    const bool record =
        j.is_object() && j.contains("time") && j["time"].is_string() && j.contains("result");
    return record ? j : nlohmann::json(nlohmann::json::value_t::discarded);
}

bool IsHistoryRecord(const std::string& line) {
    return !ParseHistoryRecord(line).is_discarded();
}

namespace {

// None yet, an empty file or a history of this tool: a file records may go
// into; false with the problem said.
bool TakesRecords(const std::wstring& path, const FileInfo& info, std::string& problem) {
    if (info.kind != FileKind::Missing && info.kind != FileKind::Regular) {
        problem = DisplayText(FileKindProblem(info));
        return false;
    }
    return info.kind != FileKind::Regular || ReadsEmpty(path, info) ||
           BeginsAsHistory(path, kNotOurs, problem);
}

}  // namespace

bool CheckHistoryTarget(const std::wstring& path, std::string& problem) {
    const FileInfo info = InspectPath(path);
    if (info.kind == FileKind::Missing && IsDanglingLink(path)) {
        problem = "is a link to a file that does not exist; it is not followed";
        return false;
    }
    if (!TakesRecords(path, info, problem)) return false;
    // Nothing is made but the folder: the file itself only once the run
    // holds its locks.
    if (info.kind == FileKind::Regular) return AppendWithFolder(path, "", problem);
    if (!MakeHistoryFolder(path, problem)) return false;
    const std::wstring folder = FolderOf(path);
    std::wstring why;
    if (!CanCreateIn(folder.empty() ? L"." : folder, why)) {
        problem = "cannot be written: " + DisplayText(why);
        return false;
    }
    return true;
}

bool AppendHistoryLine(const std::wstring& path, const std::string& line, std::string& problem) {
    if (!TakesRecords(path, InspectPath(path), problem)) return false;
    // A last line cut short (by another program, a full disk) keeps its own
    // line: the record starts a new one.
    const auto last = LastByte(path);
    return AppendWithFolder(path, (last && *last != '\n' ? "\n" : "") + line + "\n", problem);
}

bool ReadHistoryLines(const std::wstring& path, size_t last, std::vector<std::string>& lines,
                      std::string& problem) {
    const FileInfo info = InspectPath(path);
    if (info.kind == FileKind::Missing) return true;
    if (info.kind != FileKind::Regular) {
        problem = DisplayText(FileKindProblem(info));
        return false;
    }
    // Only a history of this tool is shown, never another file's lines.
    if (!ReadsEmpty(path, info) &&
        !BeginsAsHistory(path, "is not a history of this tool; it is not shown", problem))
        return false;
    if (last > 0) {
        if (!ReadLastLines(path, last, lines)) problem = "cannot be read";
        return problem.empty();
    }
    if (info.size > kMaxHistoryBytes) {
        problem = fmt::format(
            "is too large to show whole ({} bytes, at most {}): show its end "
            "with --last N",
            info.size, kMaxHistoryBytes);
        return false;
    }
    const auto text = ReadWholeFile(path, kMaxHistoryBytes);
    if (!text) {
        problem = "cannot be read";
        return false;
    }
    SplitLines(*text, lines);
    return true;
}

}  // namespace sorv::cli
