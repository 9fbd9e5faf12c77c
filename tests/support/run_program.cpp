/*
 * Starts programs for the tests and collects their exit code, standard output and standard error.
 * Both streams go to stdout.txt and stderr.txt in the work folder and are read back once the
 * program has ended, so runs that share a folder overwrite each other's files. RunProgram and
 * RunSorvisp block until the end; on POSIX, StartSorvisp returns at once and WaitFor collects the
 * result. SetUserFolders changes this process's environment, which children inherit, so call it
 * before starting them.
 */
#include "tests/support/run_program.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sorv::test {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty, which WaitForText relies on while the program has
// yet to create it.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

#ifdef _WIN32

int Launch(const fs::path& program, const std::vector<std::string>& args, const fs::path& work,
           const fs::path& out, const fs::path& err) {
    // The TRUE makes the file handles inheritable; without it the child could not write to them.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Shared for writing too: under Wine the last child's inherited handles
    // can outlive its exit for a moment, and a narrower share mode then
    // refuses this open.
    const auto open = [&](const fs::path& p) {
        return CreateFileW(p.wstring().c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE outFile = open(out);
    HANDLE errFile = open(err);
    // Each part is quoted so that a path or argument with spaces stays one argument.
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const auto& a : args)
        line += L" \"" + FromUtf8(a) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outFile;
    si.hStdError = errFile;
    PROCESS_INFORMATION pi{};
    // Stays 255 when the program never starts.
    DWORD code = 255;
    // Under a loaded Wine a start can fail for a moment (seen once in CI as
    // a bare 255); a few more tries tell that apart from a real refusal.
    BOOL started = FALSE;
    DWORD startError = 0;
    // Five tries with four pauses of 200 ms between them, so a real refusal costs about 0.8 s.
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        started = CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, work.wstring().c_str(), &si, &pi);
        if (!started) startError = GetLastError();
    }
    if (started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else {
        // Written to the child's stderr file, so the reason shows up in ProgramResult like the
        // program's own errors.
        const std::string why =
            "test: CreateProcessW failed 5 times (" + std::to_string(startError) + ")\n";
        DWORD written = 0;
        WriteFile(errFile, why.data(), static_cast<DWORD>(why.size()), &written, nullptr);
    }
    CloseHandle(outFile);
    CloseHandle(errFile);
    return static_cast<int>(code);
}

#else

// Returns the child's pid, or -1 when the pipe or the fork fails. With closedStdout, standard
// output is a pipe whose read ends are closed on both sides, so writing to it raises SIGPIPE or
// fails with EPIPE.
pid_t Spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& work,
            const fs::path& out, const fs::path& err, bool closedStdout) {
    int unread[2] = {-1, -1};
    if (closedStdout && pipe(unread) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int o =
            closedStdout ? unread[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (closedStdout) close(unread[0]);
        // The files are opened before chdir, so relative output paths count from the parent's
        // folder. Exit code 126 means this setup failed, 127 below that execv did.
        if (o < 0 || e < 0 || chdir(work.c_str()) != 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    if (closedStdout) {
        close(unread[0]);
        close(unread[1]);
    }
    return pid;
}

// Gives -1 for a child ended by a signal. The pid check comes first because waitpid(-1) would wait
// for any child.
int Reap(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Launch(const fs::path& program, const std::vector<std::string>& args, const fs::path& work,
           const fs::path& out, const fs::path& err) {
    return Reap(Spawn(program, args, work, out, err, false));
}

#endif

// A test program in build/tests/ gives build/cli/sorvisp.
fs::path Program() {
    // The folder path ends in a separator: its parent_path is the folder itself.
    const fs::path buildDir = FsPath(FolderOf(*ExecutablePath())).parent_path().parent_path();
#ifdef _WIN32
    return buildDir / "cli" / "sorvisp-cli.exe";
#else
    return buildDir / "cli" / "sorvisp";
#endif
}

}  // namespace

ProgramResult RunProgram(const std::wstring& program, const std::vector<std::string>& args,
                         const std::wstring& workFolder) {
    const fs::path work = FsPath(workFolder);
    const fs::path out = work / "stdout.txt";
    const fs::path err = work / "stderr.txt";
    const int code = Launch(FsPath(program), args, work, out, err);
    return {code, Slurp(out), Slurp(err)};
}

ProgramResult RunSorvisp(const std::vector<std::string>& args, const std::wstring& workFolder) {
    return RunProgram(SorvispPath(), args, workFolder);
}

std::wstring SorvispPath() {
    return Program().wstring();
}

#ifndef _WIN32
Running StartSorvisp(const std::vector<std::string>& args, const std::wstring& workFolder,
                     bool closedStdout) {
    const fs::path work = FsPath(workFolder);
    return {Spawn(Program(), args, work, work / "stdout.txt", work / "stderr.txt", closedStdout),
            workFolder};
}

// Call once per run: the pid is gone after the first.
ProgramResult WaitFor(const Running& run) {
    const fs::path work = FsPath(run.workFolder);
    const int code = Reap(run.pid);
    return {code, Slurp(work / "stdout.txt"), Slurp(work / "stderr.txt")};
}
#endif

void SetUserFolders(const std::wstring& folder) {
#ifdef _WIN32
    // The C runtime's copy too: this process reads its own settings there.
    for (const wchar_t* name : {L"SORV_LOCK_DIR", L"LOCALAPPDATA"}) {
        SetEnvironmentVariableW(name, folder.c_str());
        _wputenv_s(name, folder.c_str());
    }
#else
    // The user's settings, log and history: the test's own folder, so that
    // the default log is kDefaultLog there.
    for (const char* name : {"SORV_LOCK_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"})
        setenv(name, NativePathBytes(folder).c_str(), 1);
#endif
}

// Polls for about 30 s of real time: 3000 reads, 10 ms apart.
bool WaitForText(const std::wstring& path, const std::string& text) {
    for (int i = 0; i < 3000; ++i) {
        if (Slurp(FsPath(path)).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace sorv::test
