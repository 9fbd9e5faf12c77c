#pragma once

#include <string>
#include <vector>

#include "platform/process_lock.h"

namespace sorv::cli {

// True when both paths exist and name the same file.
bool SameFile(const std::wstring& a, const std::wstring& b);

// An output option may replace only what this tool wrote before. Each check
// returns 0, or the exit status with the error said in `error`.

// The log: new, or a regular file that is empty or begins with the tool's
// title, and none of the inputs. It is then locked for the whole program
// (another run holding it: exit 6) and cleared unless kept.
int ClaimLog(const std::wstring& path, bool keep, const std::vector<std::wstring>& inputs,
             ProcessLock& lock, std::string& error);

// The trace: new, or a regular file that is empty or holds a trace, and none
// of the inputs or other outputs.
int CheckTrace(const std::wstring& path, const std::vector<std::wstring>& taken,
               std::string& error);

}  // namespace sorv::cli
