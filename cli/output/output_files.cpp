/*
 * Decides whether a run may write to a log, trace, report or events file, and where the log goes
 * by default. ClaimOutput first refuses a path by its file kind, a dangling link, a clash with the
 * run's other paths or foreign first bytes, and only then takes the lock, which stays in the
 * caller's object. NewOutputs works beside it: paths are noted before they are claimed, and if the
 * run is refused its destructor removes those that are still empty.
 */
#include "cli/output/output_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>

#include "app/log_file.h"
#include "cli/exit_codes.h"
#include "cli/station/station_events.h"
#include "gfx/trace_format.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/user_folders.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

// A trace begins with its header; one of an earlier version with a record.
constexpr const char* kTraceStarts[] = {kTraceHeaderStart, "{\"timeMs\":"};

// Empty, or its first bytes are one of the prefixes.
bool EmptyOrBeginsWith(const std::wstring& path, const std::vector<std::string>& prefixes) {
    // Reading as far as the longest prefix is enough to test them all. A shorter file yields a
    // shorter head, so one cut off after {"time does not match the ten bytes of {"timeMs": and is
    // refused.
    size_t longest = 0;
    for (const std::string& p : prefixes)
        longest = std::max(longest, p.size());
    const auto head = ReadFileHead(path, longest);
    // A file that cannot be read counts as foreign, so the caller refuses it rather than replacing
    // it.
    if (!head) return false;
    if (head->empty()) return true;
    for (const std::string& p : prefixes) {
        if (head->starts_with(p)) return true;
    }
    return false;
}

// Refuses anything but a new file or one of our own; 0 when it may be written.
int CheckOwnOutput(const char* what, const char* option, const std::wstring& path,
                   const std::vector<std::string>& ownStarts,
                   const std::vector<std::wstring>& inputs, std::string& error) {
    const std::string shown = DisplayText(path);
    const FileInfo info = InspectPath(path);
    if (info.kind != FileKind::Missing && info.kind != FileKind::Regular) {
        error = fmt::format("{} '{}' {} (give {} another file)", what, shown,
                            DisplayText(FileKindProblem(info)), option);
        return kExitFile;
    }
    // A dangling link is inspected as Missing, so without this test it would pass as a new file.
    if (info.kind == FileKind::Missing && IsDanglingLink(path)) {
        error = fmt::format(
            "{} '{}' is a link to a file that does not exist; it is not followed (remove the "
            "link, or give {} another file)",
            what, shown, option);
        return kExitFile;
    }
    // The prefix test below cannot catch this case: an earlier trace given both as input and as
    // --trace does begin as our own. Empty entries stand for no path and are skipped.
    for (const std::wstring& input : inputs) {
        if (!input.empty() && SameFile(path, input)) {
            error = fmt::format(
                "{} '{}' is also an input or another output of this run ('{}'); give {} "
                "another file",
                what, shown, DisplayText(input), option);
            return kExitFile;
        }
    }
    if (info.kind == FileKind::Regular && !EmptyOrBeginsWith(path, ownStarts)) {
        error = fmt::format(
            "{} '{}' exists and was not written by this tool; it is left as it is (give {} "
            "another file, or remove it)",
            what, shown, option);
        return kExitFile;
    }
    return 0;
}

}  // namespace

std::wstring DefaultLogPath() {
#ifndef _WIN32
    // The name is appended without a separator, so the state folder has to end in one. With no
    // state folder known, the log falls back to the current folder.
    if (const std::wstring state = UserStateFolder(); !state.empty()) return state + kLogFileName;
    return kLogFileName;
#else
    // The dialog's SorvISP_GUI.log in the same folder is its own: each
    // program starts its log afresh, and neither may clear the other's.
    return kCliLogFileName;
#endif
}

bool MakeDefaultLogFolder(const std::wstring& path, std::string& problem) {
    std::string why;
    if (MakeFolderOf(path, why)) return true;
    problem = fmt::format("log folder '{}' cannot be made: {} (give --log a file)",
                          DisplayText(FolderOf(path)), why);
    return false;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
    std::error_code ec;
    // Files that exist are compared by identity, so two hard links to one file match although
    // their names differ.
    if (std::filesystem::equivalent(FsPath(a), FsPath(b), ec) && !ec) return true;
    // One not made yet: the same name once links and dots are resolved,
    // from the current folder (a relative name of nothing that exists is
    // otherwise left relative, and "./f" would differ from "f").
    const auto resolved = [&ec](const std::wstring& path) {
        const std::filesystem::path whole = std::filesystem::absolute(FsPath(path), ec);
        return ec ? whole : std::filesystem::weakly_canonical(whole, ec);
    };
    // The lambda reports through the shared ec, so it is tested after each call, before the second
    // can overwrite the first's failure.
    const auto left = resolved(a);
    if (ec) return false;
    const auto right = resolved(b);
    if (ec) return false;
#ifdef _WIN32
    // Windows file names ignore case.
    std::wstring l = left.wstring(), r = right.wstring();
    std::transform(l.begin(), l.end(), l.begin(), ::towlower);
    std::transform(r.begin(), r.end(), r.begin(), ::towlower);
    return l == r;
#else
    return left == right;
#endif
}

// Returns 0 with the lock held, kExitBusy when another run holds it, and kExitFile for every other
// refusal; error is filled whenever the result is not 0.
int ClaimOutput(OutputKind kind, const std::wstring& path, const std::vector<std::wstring>& inputs,
                ProcessLock& lock, std::string& error) {
    struct Kind {
        OutputKind kind;
        const char* what;
        const char* option;
        std::vector<std::string> ownStarts;
    };
    const Kind kinds[] = {
        {OutputKind::Log, "log file", "--log", {ToUtf8(kToolTitle)}},
        {OutputKind::Trace,
         "trace file",
         "--trace",
         {std::begin(kTraceStarts), std::end(kTraceStarts)}},
        {OutputKind::DiagnosticReport,
         "report file",
         "--out",
         {kReportTextStart, kReportJsonStart}},
        {OutputKind::Events, "events file", "--events", {kEventsStart}},
    };
    // The result of find is used unchecked, so each OutputKind must have a row in the table above;
    // a new enumerator needs one too.
    const Kind& k = *std::ranges::find(kinds, kind, &Kind::kind);
    const char* what = k.what;
    const std::vector<std::string>& ownStarts = k.ownStarts;
    if (const int code = CheckOwnOutput(what, k.option, path, ownStarts, inputs, error))
        return code;
    // Locked, not yet written: nothing is cleared before every lock is held.
    std::wstring problem;
    switch (lock.Acquire(path, true, ProcessLock::Target::OutputFile, problem)) {
        case ProcessLock::Result::Held:
            return 0;
        case ProcessLock::Result::Busy:
            error = fmt::format(
                "{} '{}' is in use by another run; wait for it or give {} another "
                "file",
                what, DisplayText(path), k.option);
            return kExitBusy;
        case ProcessLock::Result::Failed:
            break;
    }
    error = fmt::format("{} '{}' cannot be written: {} (give {} another file)", what,
                        DisplayText(path), DisplayText(problem), k.option);
    return kExitFile;
}

// A path that already exists is not remembered, so an empty file the user had before the run is
// not removed. This holds only if the call comes before anything creates the path.
void NewOutputs::Note(const std::wstring& path) {
    if (InspectPath(path).kind == FileKind::Missing) paths_.push_back(path);
}

NewOutputs::~NewOutputs() {
    if (!refused_) return;
    // Last first, so a file goes before the folder made for it: with "d" noted and then "d/trace",
    // removing the file leaves "d" empty for its own turn.
    for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) {
        // Inspected afresh, since a path noted as missing may by now have content, and that is
        // kept.
        const FileInfo info = InspectPath(*it);
        // The error_code overloads keep a failed removal from throwing out of a destructor; the
        // failure itself is ignored.
        std::error_code ec;
        if ((info.kind == FileKind::Regular && info.size == 0) ||
            (info.kind == FileKind::Folder && std::filesystem::is_empty(FsPath(*it), ec)))
            std::filesystem::remove(FsPath(*it), ec);
    }
}

}  // namespace sorv::cli
