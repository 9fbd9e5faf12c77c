#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/output/history_file.h"
#include "cli/output/json_fields.h"
#include "cli/verbs.h"
#include "platform/native_path.h"
#include "platform/utf8.h"

namespace sorv::cli {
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

// One line of the table, in columns: when, result, where, chip, image,
// duration, error; for a link check, its verdict's reason after the chip.
std::vector<std::string> Cells(const nlohmann::json& e) {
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

// Characters, not bytes, so a name outside ASCII keeps the columns.
size_t Width(const std::string& text) {
    return static_cast<size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Columns as wide as their widest cell, the duration right-aligned, and no
// blanks after a row's last cell; a row of one cell (an unreadable line)
// is shown whole and sets no width.
std::string Table(const std::vector<std::vector<std::string> >& rows) {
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

}  // namespace

int RunHistory(Console& console, const HistoryOptions& options) {
    const std::wstring path =
        options.file.empty() ? DefaultHistoryPath() : PathFromArg(options.file);
    if (path.empty()) {
        console.Error("no history file: give --history (no user data folder is known)");
        return kExitUsage;
    }
    std::vector<std::string> lines;
    std::string problem;
    if (!ReadHistoryLines(path, options.last, lines, problem)) {
        console.Error(fmt::format("history file '{}': {}", Narrow(path), problem));
        return kExitFile;
    }
    nlohmann::json all = nlohmann::json::array();
    std::vector<std::vector<std::string> > rows;
    for (const std::string& line : lines) {
        // A line another program damaged is shown as it is, not dropped.
        if (!IsHistoryRecord(line)) {
            // Bytes that are not UTF-8 are shown escaped, as the log shows them.
            const std::string shown = Narrow(FromUtf8(line));
            all.push_back(nlohmann::json{{"unreadable", shown}});
            rows.push_back({"(unreadable) " + shown});
            continue;
        }
        const nlohmann::json e = nlohmann::json::parse(line);
        all.push_back(e);
        rows.push_back(Cells(e));
    }
    std::string text = Table(rows);
    if (lines.empty()) text = fmt::format("No updates recorded in {}\n", Narrow(path));
    console.Text(FromUtf8(text));
    console.Json(JsonText({{"verb", "history"}, {"file", Narrow(path)}, {"updates", all}}));
    return kExitOk;
}

}  // namespace sorv::cli
