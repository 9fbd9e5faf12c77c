#pragma once

#include <string>
#include <vector>

namespace sorv::test {

struct ProgramResult {
    int exitCode;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the command line program of this build (beside the test's own
// folder, in cli/) with the arguments, in the given working folder.
ProgramResult RunSorvisp(const std::vector<std::string>& args, const std::wstring& workFolder);

}  // namespace sorv::test
