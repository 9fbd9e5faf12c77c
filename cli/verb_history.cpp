#include <fmt/format.h>

#include <nlohmann/json.hpp>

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

// One line of the table: when, result, where, chip, image, duration, error;
// for a link check, its verdict's reason after the chip.
std::string Row(const nlohmann::json& e) {
    const nlohmann::json chip = e.value("chipBefore", nlohmann::json::object());
    std::string where = Field(e, "backend");
    if (e.contains("port")) where = fmt::format("{} port {}", where, Field(e, "port"));
    const std::string running =
        Field(chip, "fwVersion").empty() ? Field(chip, "mode") : Field(chip, "fwVersion");
    if (Field(e, "verb") == "linkcheck") {
        return fmt::format("{}  {:<12}  {:<20}  {} {}  {}", Field(e, "time"), Field(e, "result"),
                           where, Field(chip, "name"), running,
                           Field(e.value("linkCheck", nlohmann::json::object()), "reason"));
    }
    std::string row = fmt::format("{}  {:<12}  {:<20}  {} {} -> {}  {} ms", Field(e, "time"),
                                  Field(e, "result"), where, Field(chip, "name"), running,
                                  Field(e, "fwVersion"), Field(e, "durationMs"));
    // One row each: a reason on a line of its own joins the error.
    std::string error;
    bool lineStart = false;
    for (const char c : Field(e.value("error", nlohmann::json::object()), "text")) {
        if (lineStart && c == ' ') continue;
        lineStart = c == '\n';
        error += lineStart ? ' ' : c;
    }
    if (!error.empty()) row = fmt::format("{}  {}", row, error);
    return row;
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
    std::string text;
    for (const std::string& line : lines) {
        // A line another program damaged is shown as it is, not dropped.
        nlohmann::json e = ParseHistoryRecord(line);
        if (e.is_discarded()) {
            // Bytes that are not UTF-8 are shown escaped, as the log shows them.
            const std::string shown = Narrow(FromUtf8(line));
            all.push_back(nlohmann::json{{"unreadable", shown}});
            text += fmt::format("(unreadable) {}\n", shown);
            continue;
        }
        text += Row(e) + '\n';
        all.push_back(std::move(e));
    }
    if (lines.empty()) text = fmt::format("No updates recorded in {}\n", Narrow(path));
    console.Text(FromUtf8(text));
    console.Json(JsonText({{"verb", "history"}, {"file", Narrow(path)}, {"updates", all}}));
    return kExitOk;
}

}  // namespace sorv::cli
