// sorvisp: the command line of the Sorv AUX-ISP tool.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <exception>
#include <nlohmann/json.hpp>

#include "cli/command_line.h"
#include "cli/context/stop_signals.h"
#include "cli/exit_codes.h"
#include "cli/output/json_fields.h"
#include "cli/usage_errors.h"
#include "cli/verbs.h"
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
    LocalFree(wide);
    return args;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

bool Named(const std::vector<std::string>& args, const char* word) {
    return std::find(args.begin() + 1, args.end(), word) != args.end();
}

// `sorvisp help [TOPIC]`: the program's help, a verb's, or the knobs'; with
// --json one document that holds the text.
int Help(CLI::App& app, const std::string& topic, Console& console, bool json) {
    if (json) console.Configure(false, false, true);
    const auto show = [&](const std::string& text) {
        if (json) {
            console.Json(
                JsonText(nlohmann::json{{"verb", "help"}, {"topic", topic}, {"text", text}}));
        } else {
            std::fputs(text.c_str(), stdout);
        }
        return kExitOk;
    };
    if (topic == "sim") return show(SimHelpText());
    if (topic.empty() || topic == "help") return show(app.help());
    for (CLI::App* verb : app.get_subcommands({})) {
        if (verb->get_name() == topic) return show(verb->help(app.get_name()));
    }
    console.Error(
        fmt::format("help: no topic '{}'; ask for a verb ({}), or sim", topic, VerbList()));
    return kExitUsage;
}

int Run(const std::vector<std::string>& args, Console& console, std::string& verbName) {
    CLI::App app{
        std::string(sorv::kCliName) +
            ": updates the firmware of Sorv_5100 and Sorv_5120 DisplayPort converter chips "
            "over the DisplayPort AUX channel.",
        sorv::kCliName};
    VerbOptions o;
    DefineCommandLine(app, o);
    CommonOptions& common = o.common;
    UpdateOptions& update = o.update;
    const CommandLine line =
        ReadCommandLine(app, o, std::vector<std::string>(args.begin() + 1, args.end()));
    verbName = line.verb;
    if (line.done) {
        std::fputs(line.printed.c_str(), stdout);
        return kExitOk;
    }
    if (!line.error.empty()) {
        // A usage error still gives --json its one document.
        console.Configure(false, false, Named(args, "--json"));
        console.Error(line.error);
        if (line.helpHint) {
            std::fprintf(stderr, "Run '%s help%s' for more information.\n", sorv::kCliName,
                         verbName.empty() ? "" : (" " + verbName).c_str());
        }
        return kExitUsage;
    }
    if (line.help) return Help(app, line.helpTopic, console, Named(args, "--json"));
    // With --events -, stdout is the event stream's alone.
    console.Configure(common.quiet || update.events == "-", common.verbose, common.json);
    common.verb = verbName;

    if (verbName == "check") return RunCheck(console, o.check);
    if (verbName == "sample") return RunSample(console, o.sample);
    if (verbName == "history") return RunHistory(console, o.history);
    if (verbName == "package") return RunPackage(console, o.package);
    Context ctx(common, console);
    std::vector<std::string> inputs;
    for (const std::string* f : {&update.fw, &update.driver, &o.infoFw, &update.history,
                                 &o.linkCheck.fw, &o.linkCheck.driver, &o.linkCheck.history}) {
        if (!f->empty()) inputs.push_back(*f);
    }
    if (!update.package.empty()) inputs.push_back(update.package);
    common.all = update.all || o.linkCheck.all || o.scanAll;
    if (!update.all && (update.skipCurrent || update.jobs != 0 || !update.events.empty())) {
        console.Error("--skip-current, --jobs and --events go with --all");
        return kExitUsage;
    }
    if (!update.package.empty() && (!update.fw.empty() || !update.driver.empty())) {
        console.Error(
            "--package holds the ISP driver and the F/W BIN file: give no --driver or --fw");
        return kExitUsage;
    }
    if (update.package.empty() && (update.allowOlder || !update.keys.empty())) {
        console.Error("--allow-older and --keys go with --package");
        return kExitUsage;
    }
    if (update.events == "-" && common.json) {
        console.Error("--events - and --json both want stdout: give --events a file");
        return kExitUsage;
    }
    if ((update.noHistory && !update.history.empty()) ||
        (o.linkCheck.noHistory && !o.linkCheck.history.empty())) {
        console.Error(
            "--history names a file to record in, --no-history keeps no record: give "
            "one of them");
        return kExitUsage;
    }
    // --all takes every port, so no --port goes with it.
    for (const auto& [all, does] :
         {std::pair{update.all, "updates"}, {o.linkCheck.all, "checks"}, {o.scanAll, "lists"}}) {
        if (all && !common.port.empty()) {
            console.Error(fmt::format("--all {} every port; it takes no --port", does));
            return kExitUsage;
        }
    }
    if ((o.scanAll || o.linkCheck.all) && !common.trace.empty()) {
        console.Error(fmt::format(
            "--trace records one port's traffic: give '{} --port N --trace FILE' for each port "
            "(update --all writes one trace a port)",
            verbName));
        return kExitUsage;
    }
    if (const int code = ctx.Start(inputs)) return code;
    int result = kExitUsage;
    if (verbName == "scan") result = o.scanAll ? RunScanAll(ctx) : RunScan(ctx);
    if (verbName == "info") result = RunInfo(ctx, o.infoFw);
    if (verbName == "linkcheck") result = RunLinkCheck(ctx, o.linkCheck);
    if (verbName == "diagnose") result = RunDiagnose(ctx, o.reportOut);
    if (verbName == "update")
        result = update.all ? RunStation(ctx, update) : RunUpdate(ctx, update);
    // A replay that departs from its recording fails the run, whatever the
    // run made of the replay's errors; a signal's status stays.
    if (!ctx.FinishReplay(result) && result < 128) result = kExitRunFailed;
    if (!ctx.FinishTrace(result) && result == kExitOk) result = kExitFile;
    if (result != kExitOk && ctx.LogOpened())
        console.Note(fmt::format("the log of this run is '{}'", PathText(ctx.LogPath())));
    return result;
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
        code = Run(args, console, verbName);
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
