#pragma once

#include <string>
#include <vector>

namespace sorv::cli {

// Where sorvisp update keeps its history unless told otherwise: the user's
// application data (%LOCALAPPDATA%\SorvISP on Windows; $XDG_DATA_HOME/sorvisp
// or ~/.local/share/sorvisp elsewhere). Empty when none of these is known.
std::wstring DefaultHistoryPath();

// Appends one JSON line, creating the file and its folder when missing;
// never rewrites what is there. False with the reason.
bool AppendHistoryLine(const std::wstring& path, const std::string& line, std::string& problem);

// The file's lines; a missing file is an empty history. False with the
// reason when the file is there but cannot be read.
bool ReadHistoryLines(const std::wstring& path, std::vector<std::string>& lines,
                      std::string& problem);

}  // namespace sorv::cli
