#pragma once

#include <string>
#include <vector>

#include "platform/process_lock.h"

namespace sorv::cli {

// Where the log goes without --log: the current folder on Windows, as the
// dialog's; on Linux the user's state folder (~/.local/state/sorvisp/), so a
// run's log never depends on where it was started.
std::wstring DefaultLogPath();
// Makes the default log's folder if it is missing; false with the reason.
bool MakeDefaultLogFolder(const std::wstring& path, std::string& problem);

// True when both paths exist and name the same file.
bool SameFile(const std::wstring& a, const std::wstring& b);

// An output option may replace only what this tool wrote before. Each check
// returns 0, or the exit status with the error said in `error`.

// The log and the trace: new, or a regular file that is empty or begins as
// this tool's own (the log's title, a trace's first record), and none of the
// inputs. It is then locked for the whole program (another run holding it:
// exit 6) but left as it is: the caller clears it once every lock is held.
enum class OutputKind { Log, Trace, DiagnosticReport, Events };
// How a diagnostic report begins, as text and as JSON.
inline constexpr char kReportTextStart[] = "SorvISP diagnostic report";
inline constexpr char kReportJsonStart[] = "{\"report\":\"sorvisp-diagnose\"";
int ClaimOutput(OutputKind kind, const std::wstring& path, const std::vector<std::wstring>& inputs,
                ProcessLock& lock, std::string& error);

// The outputs a run made before it was accepted: a refused run leaves no
// new empty file or folder behind.
// Declared before the locks on them, so that it outlives them: Windows
// removes a file only once no handle holds it open.
class NewOutputs {
  public:
    NewOutputs() = default;
    NewOutputs(const NewOutputs&) = delete;
    NewOutputs& operator=(const NewOutputs&) = delete;
    // Removes, last first, what was noted and is still an empty file or
    // folder, if the run was refused.
    ~NewOutputs();
    // Before the path is claimed or made: kept only if nothing is there yet.
    void Note(const std::wstring& path);
    void Refused() { refused_ = true; }

  private:
    std::vector<std::wstring> paths_;
    bool refused_ = false;
};

}  // namespace sorv::cli
