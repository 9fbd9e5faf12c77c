/*
 * Reads the last lines of the history file and shows them twice, as a table and as a JSON
 * document. One loop feeds both outputs, so a line has the same place in the table and in the
 * "updates" array, whether it parsed or not. Nothing is printed until each line has been handled.
 */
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
        console.Error(fmt::format("history file '{}': {}", PathText(path), problem));
        return kExitFile;
    }
    nlohmann::json all = nlohmann::json::array();
    std::vector<std::vector<std::string> > rows;
    for (const std::string& line : lines) {
        // A line another program damaged is shown as it is, not dropped.
        nlohmann::json e = ParseHistoryRecord(line);
        // The parser marks a bad line as discarded, so one damaged record costs only its own row
        // and the rest still show.
        if (e.is_discarded()) {
            // Bytes that are not UTF-8 are shown escaped, as the log shows them.
            const std::string shown = Narrow(FromUtf8(line));
            all.push_back(nlohmann::json{{"unreadable", shown}});
            rows.push_back({"(unreadable) " + shown});
            continue;
        }
        // The cells are taken before the move below, which leaves e empty.
        rows.push_back(HistoryCells(e));
        all.push_back(std::move(e));
    }
    std::string text = HistoryTable(rows);
    // An empty history is no failure: the text says so, "updates" is an empty array rather than
    // null, and the exit status is kExitOk.
    if (lines.empty()) text = fmt::format("No updates recorded in {}\n", Narrow(path));
    console.Text(FromUtf8(text));
    console.Json(JsonText({{"verb", "history"}, {"file", Narrow(path)}, {"updates", all}}));
    return kExitOk;
}

}  // namespace sorv::cli
