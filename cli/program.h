#pragma once
// The program's run as main() starts it: the command line read and the verb
// it names run, or the usage error said.
#include <string>
#include <vector>

#include "cli/output/console.h"

namespace sorv::cli {

// Runs the program's arguments (its name first) and returns the exit status
// before the console's Finish; `verbName` is the verb read, "" for none.
int RunProgram(const std::vector<std::string>& args, Console& console, std::string& verbName);

}  // namespace sorv::cli
