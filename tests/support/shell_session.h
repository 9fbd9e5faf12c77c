#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/native_path.h"
#include "platform/path.h"
#include "tests/support/run_program.h"

namespace sorv::test {

inline std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct ShellOutcome {
    int exitCode;
    std::string output;  // stdout and stderr as they came
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
};

// Runs a command line as a new user's shell would: in the folder, with
// this build's sorvisp first on the PATH, a home of its own (folder/home)
// and no XDG folders set, so that the defaults apply.
inline ShellOutcome RunShell(const std::string& line, const std::filesystem::path& folder) {
    const std::string program = NativePathBytes(FolderOf(SorvispPath()));
    std::filesystem::create_directories(folder / "home");
    const std::string script =
        "cd " + ShellQuoted(folder.string()) +
        " && export HOME=" + ShellQuoted((folder / "home").string()) +
        " PATH=" + ShellQuoted(program + ":/usr/bin:/bin") +
        " && unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME && exec 2>&1" + " && " + line;
    FILE* pipe = popen(("/bin/sh -c " + ShellQuoted(script)).c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = pipe ? pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

}  // namespace sorv::test
