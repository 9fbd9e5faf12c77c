// sorvisp: the command line of the Sorv AUX-ISP tool. What it does is the
// sorv_cli library's; here are only the process's own concerns.
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/context/stop_signals.h"
#include "cli/exit_codes.h"
#include "cli/output/console.h"
#include "cli/program.h"
#include "cli/usage_errors.h"
#include "platform/program_name.h"
#include "platform/utf8.h"
#ifndef _WIN32
#include "gfx/linux/kernel_io.h"
#endif

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace sorv::cli;

// The arguments as UTF-8 (on Windows from the wide command line, so any
// name survives; elsewhere the bytes as given).
std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i)
        args.push_back(sorv::ToUtf8(wide[i]));
    // CommandLineToArgvW hands over one block that the caller frees with LocalFree; by now args
    // holds its own UTF-8 copies.
    LocalFree(wide);
    return args;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    OpenClosedStandardStreams();
    IgnoreWriteSignals();
#ifdef _WIN32
    // Our output is UTF-8; a console shows it as such.
    SetConsoleOutputCP(CP_UTF8);
#endif
    Console console;
    std::string verbName;
    int code;
    try {
        const std::vector<std::string> args = Arguments(argc, argv);
#ifndef _WIN32
        // A test setting that moves where the kernel's devices are looked for:
        // never silent, so it cannot be left set unnoticed.
        if (const std::string root = sorv::linuxdrm::KernelRoot(); !root.empty()) {
            console.Warning(
                fmt::format("{} is set: the linux backend looks for the kernel's files "
                            "under '{}', not in the running system",
                            sorv::linuxdrm::kRootVariable, root));
        }
#endif
        code = RunProgram(args, console, verbName);
    } catch (const std::exception& e) {
        // Never expected; said as an error all the same, never as success.
        console.Error(fmt::format("internal error: {} (the run stopped here; please report it)",
                                  ShownWord(e.what())));
        code = kExitRunFailed;
    } catch (...) {
        console.Error("internal error of an unknown kind (the run stopped here; please report it)");
        code = kExitRunFailed;
    }
    try {
        return console.Finish(code, verbName);
    } catch (...) {
        std::fprintf(stderr, "%s: internal error while finishing the output\n", sorv::kCliName);
        return kExitRunFailed;
    }
}
