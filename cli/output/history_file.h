#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sorv::cli {

// Where sorvisp update keeps its history unless told otherwise: the user's
// application data (%LOCALAPPDATA%\SorvISP on Windows; $XDG_DATA_HOME/sorvisp
// or ~/.local/share/sorvisp elsewhere). Empty when none of these is known.
std::wstring DefaultHistoryPath();

// A line as one of this tool's history records; discarded when it is not
// one (not JSON, nested too deep, or without its time and result).
nlohmann::json ParseHistoryRecord(const std::string& line);

// A record's cells in `sorvisp history`'s table: when, result, where, chip,
// image, duration, error; for a link check, its verdict's reason.
std::vector<std::string> HistoryCells(const nlohmann::json& record);
// The table of such rows in aligned columns; a row of one cell (an
// unreadable line) is shown whole.
std::string HistoryTable(const std::vector<std::vector<std::string> >& rows);

// Whether a line is one of this tool's history records.
bool IsHistoryRecord(const std::string& line);

// Before the chip is touched: the history can take a record. It is a new
// file (made now, with its folder), an empty one, or one that begins with a
// record of ours, and it can be written. False with the reason.
bool CheckHistoryTarget(const std::wstring& path, std::string& problem);

// Appends one JSON line on a line of its own, creating the file and its
// folder when missing; never rewrites what is there. False with the reason.
bool AppendHistoryLine(const std::wstring& path, const std::string& line, std::string& problem);

// The file's lines, or with last > 0 only its last lines, read from its end;
// a missing file is an empty history. False with the reason when the file is
// there but cannot be read (or, read whole, is too large).
bool ReadHistoryLines(const std::wstring& path, size_t last, std::vector<std::string>& lines,
                      std::string& problem);

// A text file's last `count` non-empty lines, read backwards in blocks, so a
// long file costs no more than the lines asked for; false if it cannot be read.
bool ReadLastLines(const std::wstring& path, size_t count, std::vector<std::string>& lines);

}  // namespace sorv::cli
