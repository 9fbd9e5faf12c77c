#pragma once
// Options each of which reads well alone but not together: the last of the
// command line's usage checks, after every word was read.
#include <string>

#include "cli/command_line.h"

namespace sorv::cli {

// What is wrong with the options of `verb` taken together, in the tool's
// words: "" when nothing is.
std::string CombinationError(const VerbOptions& options, const std::string& verb);

}  // namespace sorv::cli
