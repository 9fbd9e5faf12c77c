// sorvisp: the command line of the Sorv AUX-ISP tool.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdint>
#include <exception>

#include "cli/exit_codes.h"
#include "cli/stop_signals.h"
#include "cli/verbs.h"
#include "platform/utf8.h"
#ifndef _WIN32
#include "gfx/linux/kernel_io.h"
#endif
#include "simknobs/dotted_number.h"
#include "simknobs/sim_options.h"
#include "sorv_commit.h"
#include "sorv_version.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace sorv::cli;

constexpr char kExitCodesHelp[] =
    "Exit status: 0 success (for update: the chip validated its new firmware), 1 the run "
    "failed, 2 usage error or bad settings file, 3 no chip or port, 4 image file unreadable "
    "or rejected, 5 an output file could not be written or would replace a file this tool did "
    "not write, 6 the port, the log or the trace file is in use by another run, 7 the chip "
    "validated the "
    "update but then runs another firmware than the image's, 130 the run was stopped by Ctrl-C "
    "(SIGINT), 143 by SIGTERM or SIGHUP, 128+N by another signal N that would end the process "
    "(SIGQUIT 131, SIGUSR1 138, SIGALRM 142, ...).";

std::string VersionText() {
    const std::string commit = SORV_COMMIT;
    const std::string oui = SORV_MAKER_OUI_TEXT;
    // The OUI every run writes to the chip: a placeholder is said as one.
    return std::string("sorvisp ") + SORV_VERSION +
           (commit.empty() ? "" : " (commit " + commit + ")") + "\nmaker OUI " + oui +
           (oui == "00:00:00" ? " (placeholder: not a release build)" : "") + "\n" + SORV_COMPANY;
}

// Numbers on the command line read as in --port and --sim: decimal, or
// hexadecimal after 0x; CLI11 alone would take a leading zero for octal.
const CLI::Validator kNumber(
    [](std::string& text) -> std::string {
        const auto n = sorv::simknobs::ParseNumber(text, UINT32_MAX);
        if (!n) return "'" + text + "' is not a decimal or 0x-hexadecimal number up to 4294967295";
        text = std::to_string(*n);
        return "";
    },
    "NUMBER");

constexpr const char* kVerbs[] = {"scan", "info", "update", "check", "sample", "diagnose"};

void AddCommon(CLI::App& verb, CommonOptions& o, bool chip) {
    verb.add_flag("-q,--quiet", o.quiet, "Print only errors and a run's verdict (on stderr)");
    verb.add_flag("-v,--verbose", o.verbose, "Print more detail");
    verb.add_flag("--json", o.json, "Print one JSON document instead of text");
    if (!chip) return;
    verb.add_option("--config", o.config,
                    "Settings file to use instead of Config.ini beside the program; relative "
                    "paths in it are taken from its folder");
    verb.add_option("--vendor", o.vendor,
                    "Backend: auto, nvidia, amd, intel, intel-igcl, sim, linux, replay (default: "
                    "from the settings; sim when --sim is given)");
    verb.add_option("--sim", o.sim, "Simulated chip knobs and faults, key=value,... (see below)");
    verb.add_option("--probe", o.probe,
                    "How ports are probed: branch (the DPCD branch ID, default) or ddc (a "
                    "DDC/CI request at 0x6E)");
    verb.add_option("--port", o.port,
                    "Port to drive instead of the settings': the id the backend's scan prints "
                    "(decimal or 0x, 32-bit; for linux the AUX device number plus one), or a Linux "
                    "connector such as card0-DP-1 (or drm_dp_aux2, an AUX device no connector "
                    "holds); exit 3 names the ports where the chip answers");
    verb.add_option("--trace", o.trace,
                    "Write every AUX transaction, the scan's probes included, to this file as "
                    "JSON lines (a new file, or an earlier trace)");
    verb.add_option("--replay", o.replay,
                    "Serve this --trace file instead of a chip (with --vendor replay): the run "
                    "must ask what the recorded run asked, in order");
    verb.add_option("--log", o.log,
                    "Log file (default: SorvISP_GUI.log in the current folder; a new file, or "
                    "an earlier log of this tool)");
}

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

int Run(const std::vector<std::string>& args, Console& console, std::string& verbName) {
    CLI::App app{
        "sorvisp: updates the firmware of Sorv_5100 and Sorv_5120 DisplayPort converter "
        "chips over the DisplayPort AUX channel.",
        "sorvisp"};
    app.set_version_flag("--version", VersionText(), "Print the version and exit");
    app.footer(std::string(kExitCodesHelp) + "\n\n" + sorv::simknobs::SimKnobsHelp());
    app.require_subcommand(1);

    CommonOptions common;
    UpdateOptions update;
    std::string infoFw;
    CheckOptions check;
    SampleOptions sample;

    auto* scan =
        app.add_subcommand("scan", "Find the chip: the adapter selection report and the port");
    AddCommon(*scan, common, true);
    auto* info = app.add_subcommand(
        "info", "Show the chip's firmware information (and a F/W file's version)");
    AddCommon(*info, common, true);
    info->add_option("--fw", infoFw, "F/W BIN file whose version to show");
    auto* upd = app.add_subcommand("update", "Program the chip with the F/W BIN file");
    AddCommon(*upd, common, true);
    upd->add_option("--driver", update.driver,
                    "ISP driver file (default: DriverFilePath of the settings)");
    upd->add_option("--fw", update.fw, "F/W BIN file (default: FWFilePath of the settings)");
    upd->add_option("--history", update.history,
                    "Append the update's record to this file (default: the user's data folder)");
    upd->add_flag("--no-history", update.noHistory, "Keep no record of this update");
    upd->add_flag("--all", update.all,
                  "Update every chip the backends reach (a station): one run per chip, its own "
                  "port lock, history record and trace (--trace then names a folder)");
    upd->add_option("--jobs", update.jobs,
                    "With --all: at most this many updates at once (default: every chip at once "
                    "on linux and sim, one at a time per vendor library)")
        ->transform(kNumber)
        ->check(CLI::Range(1u, 64u));
    upd->add_flag("--skip-current", update.skipCurrent,
                  "With --all: leave a chip alone that already runs the image's version");
    upd->add_option("--events", update.events,
                    "With --all: write the station's events as they happen, one JSON object a "
                    "line, to this file (a new file, or an earlier events file) or to stdout "
                    "with - (which then carries nothing else)");
    std::string reportOut;
    auto* diag = app.add_subcommand(
        "diagnose",
        "A report on this station for support: versions, graphics drivers and access, every "
        "backend's scan, chips found, settings, history and the log's end; changes no chip");
    AddCommon(*diag, common, true);
    diag->add_option("--out", reportOut,
                     "Write the report to this file (text, or JSON with --json; a new file, or "
                     "an earlier report)");
    auto* chk = app.add_subcommand("check", "Check image files without a chip");
    AddCommon(*chk, common, false);
    chk->add_option("files", check.files, "Files; up to 32 KB a driver, larger a F/W BIN file");
    chk->add_option("--driver", check.drivers, "Check as an ISP driver file");
    chk->add_option("--fw", check.fws, "Check as a F/W BIN file");
    HistoryOptions history;
    auto* hist = app.add_subcommand("history", "List the updates recorded on this machine");
    AddCommon(*hist, common, false);
    hist->add_option("--history", history.file, "History file (default: the user's data folder)");
    hist->add_option("--last", history.last, "Only the last N updates")->transform(kNumber);
    auto* smp = app.add_subcommand(
        "sample", "Write an ISP driver, a F/W BIN file and a Config.ini for the simulator");
    AddCommon(*smp, common, false);
    smp->add_option("--out", sample.out, "Folder for the files")->capture_default_str();
    smp->add_option("--version", sample.version, "F/W version MAJOR.MINOR.BUILD")
        ->capture_default_str();
    smp->add_option("--fw-size", sample.fwSize, "F/W segment bytes")
        ->transform(kNumber)
        ->capture_default_str();
    smp->add_option("--driver-size", sample.driverSize, "Driver segment bytes")
        ->transform(kNumber)
        ->capture_default_str();
    smp->add_flag("--force", sample.force, "Replace existing files");

    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // A usage error still gives --json its one document.
        console.Configure(false, false, Named(args, "--json"));
        if (e.get_exit_code() == 0) return app.exit(e);
        console.Error(e.what());
        std::fprintf(stderr, "Run with --help for more information.\n");
        return kExitUsage;
    }
    // With --events -, stdout is the event stream's alone.
    console.Configure(common.quiet || update.events == "-", common.verbose, common.json);
    for (CLI::App* verb : app.get_subcommands())
        verbName = common.verb = verb->get_name();

    if (chk->parsed()) return RunCheck(console, check);
    if (smp->parsed()) return RunSample(console, sample);
    if (hist->parsed()) return RunHistory(console, history);
    Context ctx(common, console);
    std::vector<std::string> inputs;
    for (const std::string* f : {&update.fw, &update.driver, &infoFw, &update.history}) {
        if (!f->empty()) inputs.push_back(*f);
    }
    common.all = update.all;
    if (!update.all && (update.skipCurrent || update.jobs != 0 || !update.events.empty())) {
        console.Error("--skip-current, --jobs and --events go with --all");
        return kExitUsage;
    }
    if (update.events == "-" && common.json) {
        console.Error("--events - and --json both want stdout: give --events a file");
        return kExitUsage;
    }
    if (update.all && !common.port.empty()) {
        console.Error("--all updates every port; it takes no --port");
        return kExitUsage;
    }
    if (const int code = ctx.Start(inputs)) return code;
    int result = kExitUsage;
    if (scan->parsed()) result = RunScan(ctx);
    if (info->parsed()) result = RunInfo(ctx, infoFw);
    if (diag->parsed()) result = RunDiagnose(ctx, reportOut);
    if (upd->parsed()) result = update.all ? RunStation(ctx, update) : RunUpdate(ctx, update);
    if (!ctx.FinishReplay(result) && (result == kExitOk || result == kExitNotVerified))
        result = kExitRunFailed;
    if (!ctx.FinishTrace(result) && result == kExitOk) result = kExitFile;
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
    const std::vector<std::string> args = Arguments(argc, argv);
    Console console;
    std::string verbName;
    for (const char* v : kVerbs) {
        if (args.size() > 1 && args[1] == v) verbName = v;
    }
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
    int code;
    try {
        code = Run(args, console, verbName);
    } catch (const std::exception& e) {
        // Never expected; said as an error all the same, never as success.
        console.Error(std::string("unexpected failure: ") + e.what());
        code = kExitRunFailed;
    }
    return console.Finish(code, verbName);
}
