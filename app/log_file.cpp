#include "app/log_file.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/time_text.h"
#include "platform/utf8.h"

namespace sorv {

LogFile::LogFile(std::wstring path) : path_(std::move(path)) {}

void LogFile::AppendLog(std::wstring_view text) const {
    if (text.empty()) return;
    AppendToFile(path_, ToUtf8(text));
}

void LogFile::StartUp(bool keepLogFile, Clock& clock) const {
    if (!keepLogFile) DeleteFileAt(path_);
    WriteLogHeader(clock);
}

void LogFile::WriteLogHeader(Clock& clock) const {
    AppendLog(std::wstring(kToolTitle) + L" v" + kToolVersion + L"\r\n");
    AppendLog(kHeaderRule);
    AppendLog(FormatTimeC(clock.LocalNow()));
    AppendLog(kHeaderRuleClosing);
}

void LogFile::WriteRunHeader(Clock& clock) const {
    AppendLog(kRunRule);
    AppendLog(FormatTimeC(clock.LocalNow()));
    AppendLog(kRunRuleClosing);
}

}  // namespace sorv
