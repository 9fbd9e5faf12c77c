// Fuzzes the history reader with arbitrary file contents: the file's check,
// its lines read whole and from the end, each line parsed as a record and
// shown as `sorvisp history` shows it (text and JSON).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/output/history_file.h"
#include "cli/output/json_fields.h"
#include "platform/native_path.h"
#include "platform/utf8.h"

namespace {

// One file for the whole run, in the fuzzer's own temporary folder.
const std::string& FilePath() {
    static const std::string path = "/tmp/sorv-history-fuzz-" + std::to_string(getpid()) + ".jsonl";
    return path;
}

void Show(const std::vector<std::string>& lines) {
    nlohmann::json all = nlohmann::json::array();
    std::vector<std::vector<std::string> > rows;
    for (const std::string& line : lines) {
        nlohmann::json record = sorv::cli::ParseHistoryRecord(line);
        if (record.is_discarded()) {
            all.push_back(nlohmann::json{{"unreadable", sorv::DisplayText(sorv::FromUtf8(line))}});
            continue;
        }
        rows.push_back(sorv::cli::HistoryCells(record));
        all.push_back(std::move(record));
    }
    // The document and the table as the verb prints them.
    (void)sorv::cli::JsonText(nlohmann::json{{"updates", all}});
    (void)sorv::FromUtf8(sorv::cli::HistoryTable(rows));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(FilePath().c_str(), "wb");
    if (f == nullptr) std::abort();
    if (std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    const std::wstring path = sorv::FromUtf8(FilePath());
    for (const size_t last : {size_t{0}, size_t{2}}) {
        std::vector<std::string> lines;
        std::string problem;
        if (sorv::cli::ReadHistoryLines(path, last, lines, problem)) Show(lines);
    }
    return 0;
}
