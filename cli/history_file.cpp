#include "cli/history_file.h"

#include <fmt/format.h>

#include <filesystem>
#include <sstream>
#include <system_error>

#include "cli/context.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

constexpr wchar_t kHistoryName[] = L"history.jsonl";
// A history this large is not read whole: no station writes one.
constexpr uint64_t kMaxHistoryBytes = 256u << 20;

}  // namespace

std::wstring DefaultHistoryPath() {
#ifdef _WIN32
    const std::wstring data = PathFromEnv("LOCALAPPDATA");
    return data.empty() ? L"" : data + L"\\SorvISP\\" + kHistoryName;
#else
    // The XDG rule: a relative XDG_DATA_HOME is to be ignored.
    const std::wstring data = PathFromEnv("XDG_DATA_HOME");
    if (!data.empty() && data.front() == L'/') return data + L"/sorvisp/" + kHistoryName;
    const std::wstring home = PathFromEnv("HOME");
    return home.empty() ? L"" : home + L"/.local/share/sorvisp/" + kHistoryName;
#endif
}

bool AppendHistoryLine(const std::wstring& path, const std::string& line, std::string& problem) {
    const FileInfo info = InspectPath(path);
    if (info.kind != FileKind::Missing && info.kind != FileKind::Regular) {
        problem = Narrow(FileKindProblem(info));
        return false;
    }
    std::error_code ec;
    const std::filesystem::path folder = FsPath(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) {
        problem = fmt::format("cannot create its folder: {}", ec.message());
        return false;
    }
    if (!AppendToFile(path, line + "\n")) {
        problem = "cannot be written";
        return false;
    }
    return true;
}

bool ReadHistoryLines(const std::wstring& path, std::vector<std::string>& lines,
                      std::string& problem) {
    const FileInfo info = InspectPath(path);
    if (info.kind == FileKind::Missing) return true;
    const auto text = ReadWholeFile(path, kMaxHistoryBytes);
    if (!text) {
        problem = info.kind == FileKind::Regular ? "cannot be read" : Narrow(FileKindProblem(info));
        return false;
    }
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return true;
}

}  // namespace sorv::cli
