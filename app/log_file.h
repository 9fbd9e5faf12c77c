#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "sorv_version.h"

namespace sorv {

class Clock;

inline constexpr wchar_t kLogFileName[] = L"SorvISP_GUI.log";
// The command line's log on Windows, beside the dialog's in the current folder.
inline constexpr wchar_t kCliLogFileName[] = L"sorvisp-cli.log";
inline constexpr wchar_t kToolTitle[] = L"Sorv AUX-ISP Tool";
// MAJOR.MINOR of the project's version, as the caption and the log show it.
inline constexpr wchar_t kToolVersion[] = SORV_VERSION_WIDE;

// Separator lines, written only to the log.
inline constexpr wchar_t kHeaderRule[] = L"====================================\r\n";
inline constexpr wchar_t kHeaderRuleClosing[] = L"\r\n====================================\r\n";
inline constexpr wchar_t kRunRule[] = L"-------------------------------------\r\n";
inline constexpr wchar_t kRunRuleClosing[] = L"\r\n-------------------------------------\r\n";
inline constexpr wchar_t kScanRule[] = L".....................................\r\n";

// The log file: UTF-8 without byte order mark, each text appended unchanged,
// the file opened and closed for every text and shared with other programs
// meanwhile. A log that cannot be written loses its texts silently: the tool
// works on (the command line warns).
class LogFile {
  public:
    // The path is taken as given: the plain file name puts the log in the
    // current directory.
    explicit LogFile(std::wstring path = kLogFileName);
    // A log whose bytes go through the writer (a handle held open for the
    // whole run) instead of the file being opened for every text.
    using Writer = std::function<bool(std::string_view)>;
    LogFile(std::wstring path, Writer writer);

    const std::wstring& Path() const { return path_; }

    // Appends the whole text, however long; false when it could not.
    bool AppendLog(std::wstring_view text) const;

    // Start-up: the previous log is deleted unless kept, then the header.
    void StartUp(bool keepLogFile, Clock& clock) const;

    // Title line, then the start time between two header rules.
    bool WriteLogHeader(Clock& clock) const;

    // The time a run starts, between two run rules.
    bool WriteRunHeader(Clock& clock) const;

  private:
    std::wstring path_;
    Writer writer_;
};

}  // namespace sorv
