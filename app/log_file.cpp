/*
 * Appends text to the log as UTF-8, through the writer when one was given and otherwise by path.
 * The headers are chains of such appends, cut short at the first one that fails.
 */
#include "app/log_file.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/time_text.h"
#include "platform/utf8.h"

namespace sorv {

LogFile::LogFile(std::wstring path) : path_(std::move(path)) {}

LogFile::LogFile(std::wstring path, Writer writer)
    : path_(std::move(path)), writer_(std::move(writer)) {}

bool LogFile::AppendLog(std::wstring_view text) const {
    // Empty text counts as written: neither writer nor file is touched, and a header's && chain
    // goes on.
    if (text.empty()) return true;
    return writer_ ? writer_(ToUtf8(text)) : AppendToFile(path_, ToUtf8(text));
}

void LogFile::StartUp(bool keepLogFile, Clock& clock) const {
    if (!keepLogFile) DeleteFileAt(path_);
    WriteLogHeader(clock);
}

bool LogFile::WriteLogHeader(Clock& clock) const {
    return AppendLog(std::wstring(kToolTitle) + L" v" + kToolVersion + L"\r\n") &&
           AppendLog(kHeaderRule) && AppendLog(FormatTimeC(clock.LocalNow())) &&
           AppendLog(kHeaderRuleClosing);
}

bool LogFile::WriteRunHeader(Clock& clock) const {
    return AppendLog(kRunRule) && AppendLog(FormatTimeC(clock.LocalNow())) &&
           AppendLog(kRunRuleClosing);
}

}  // namespace sorv
