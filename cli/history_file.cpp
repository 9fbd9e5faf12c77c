#include "cli/history_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "cli/context.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

constexpr wchar_t kHistoryName[] = L"history.jsonl";
// A history this large is not read whole: --last reads its end.
constexpr uint64_t kMaxHistoryBytes = 256u << 20;
// A record is far shorter; the first line is looked at within this much.
constexpr size_t kHeadBytes = 64 * 1024;
constexpr size_t kTailBlock = 64 * 1024;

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
    auto end = static_cast<uint64_t>(in.tellg());
    std::string tail;
    // One line more than asked, so the first of them is known to be whole.
    while (end > 0 && static_cast<size_t>(std::count(tail.begin(), tail.end(), '\n')) <= count) {
        const uint64_t size = std::min<uint64_t>(end, kTailBlock);
        end -= size;
        std::string block(size, '\0');
        in.seekg(static_cast<std::streamoff>(end));
        if (!in.read(block.data(), static_cast<std::streamsize>(size))) return false;
        tail.insert(0, block);
    }
    if (end > 0) tail.erase(0, tail.find('\n') + 1);  // a part line
    SplitLines(tail, lines);
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return true;
}

namespace {

// Makes the file's folder when it is missing; false with the reason.
bool MakeFolderOf(const std::wstring& path, std::string& problem) {
    std::error_code ec;
    const std::wstring folder = FolderOf(path);
    if (!folder.empty()) std::filesystem::create_directories(FsPath(folder), ec);
    if (ec) problem = fmt::format("cannot create its folder: {}", ec.message());
    return !ec;
}

// Appends, making the file's folder first when it is missing.
bool AppendWithFolder(const std::wstring& path, const std::string& bytes, std::string& problem) {
    if (!MakeFolderOf(path, problem)) return false;
    std::wstring why;
    if (!AppendToFile(path, bytes, why)) {
        problem = "cannot be written: " + Narrow(why);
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
    // The XDG rule: a relative XDG_DATA_HOME is to be ignored.
    const std::wstring data = PathFromEnv("XDG_DATA_HOME");
    if (!data.empty() && data.front() == L'/') return data + L"/sorvisp/" + kHistoryName;
    const std::wstring home = PathFromEnv("HOME");
    return home.empty() ? L"" : home + L"/.local/share/sorvisp/" + kHistoryName;
#endif
}

bool IsHistoryRecord(const std::string& line) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    return j.is_object() && j.contains("time") && j["time"].is_string() && j.contains("result");
}

bool CheckHistoryTarget(const std::wstring& path, std::string& problem) {
    const FileInfo info = InspectPath(path);
    if (info.kind != FileKind::Missing && info.kind != FileKind::Regular) {
        problem = Narrow(FileKindProblem(info));
        return false;
    }
    if (info.kind == FileKind::Regular && info.size > 0) {
        const auto head = ReadFileHead(path, kHeadBytes);
        if (!head) {
            problem = "cannot be read";
            return false;
        }
        std::string first = head->substr(0, head->find('\n'));
        if (!first.empty() && first.back() == '\r') first.pop_back();
        if (!IsHistoryRecord(first)) {
            problem =
                "exists and is not a history of this tool; it is left as it is (choose another "
                "file, or remove it)";
            return false;
        }
    }
    // Nothing is made but the folder: the file itself only once the run
    // holds its locks.
    if (info.kind == FileKind::Regular) return AppendWithFolder(path, "", problem);
    if (!MakeFolderOf(path, problem)) return false;
    const std::wstring folder = FolderOf(path);
    std::wstring why;
    if (!CanCreateIn(folder.empty() ? L"." : folder, why)) {
        problem = "cannot be written: " + Narrow(why);
        return false;
    }
    return true;
}

bool AppendHistoryLine(const std::wstring& path, const std::string& line, std::string& problem) {
    const FileInfo info = InspectPath(path);
    if (info.kind != FileKind::Missing && info.kind != FileKind::Regular) {
        problem = Narrow(FileKindProblem(info));
        return false;
    }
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
        problem = Narrow(FileKindProblem(info));
        return false;
    }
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
