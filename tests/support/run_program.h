#pragma once

#include <string>
#include <vector>

namespace sorv::test {

// The simulated chip on the virtual clock: every wait is instant.
inline constexpr const char* kFast = "clock=virtual";
// How an update of the sample images that the chip validated and now runs
// ends on standard output.
inline constexpr char kVerifiedEnd[] =
    "ISP completed!\nVerify: expected v2.001.007, got v2.001.007\n";

struct ProgramResult {
    int exitCode;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the command line program of this build (beside the test's own
// folder, in cli/) with the arguments, in the given working folder.
ProgramResult RunSorvisp(const std::vector<std::string>& args, const std::wstring& workFolder);
// The same with a copy of the program somewhere else.
ProgramResult RunProgram(const std::wstring& program, const std::vector<std::string>& args,
                         const std::wstring& workFolder);
// The command line program of this build.
std::wstring SorvispPath();

#ifndef _WIN32
// The same, started and left running; with closedStdout its standard output
// is a pipe nobody reads.
struct Running {
    int pid;
    std::wstring workFolder;
};
Running StartSorvisp(const std::vector<std::string>& args, const std::wstring& workFolder,
                     bool closedStdout = false);
ProgramResult WaitFor(const Running& run);
#endif

// Where a run's log goes without --log, from the folder given to
// SetUserFolders: the working folder on Windows, the user's state folder on
// Linux.
#ifdef _WIN32
inline constexpr wchar_t kDefaultLog[] = L"sorvisp-cli.log";
inline constexpr wchar_t kDefaultChipLog[] = L"sorvisp-cli-sim-port1.log";
#else
inline constexpr wchar_t kDefaultLog[] = L"sorvisp/SorvISP_GUI.log";
inline constexpr wchar_t kDefaultChipLog[] = L"sorvisp/SorvISP_GUI-sim-port1.log";
#endif

// Where the programs started from here keep their lock files and their user
// data (the update history), so tests never touch the user's own.
void SetUserFolders(const std::wstring& folder);

// Waits (at most half a minute) until the file holds the text.
bool WaitForText(const std::wstring& path, const std::string& text);

}  // namespace sorv::test
