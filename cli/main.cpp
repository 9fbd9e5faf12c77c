// sorvisp: the command line of the Sorv AUX-ISP tool.
#include <CLI/CLI.hpp>

#include "cli/exit_codes.h"
#include "cli/sim_options.h"
#include "cli/verbs.h"

namespace {

using namespace sorv::cli;

constexpr char kExitCodesHelp[] =
    "Exit status: 0 success (for update: the chip validated its new firmware), 1 the run "
    "failed, 2 usage error or bad settings file, 3 no chip or port, 4 image file unreadable "
    "or rejected, 5 an output file could not be written.";

void AddCommon(CLI::App& verb, CommonOptions& o, bool chip) {
    verb.add_flag("-q,--quiet", o.quiet, "Print only errors");
    verb.add_flag("-v,--verbose", o.verbose, "Print more detail");
    verb.add_flag("--json", o.json, "Print one JSON document instead of text");
    if (!chip) return;
    verb.add_option("--config", o.config,
                    "Settings file to use instead of Config.ini beside the program; relative "
                    "paths in it are taken from its folder");
    verb.add_option("--vendor", o.vendor,
                    "Backend: auto, nvidia, amd, intel, sim, linux (default: "
                    "from the settings; sim when --sim is given)");
    verb.add_option("--sim", o.sim, "Simulated chip knobs and faults, key=value,... (see below)");
    verb.add_option("--trace", o.trace, "Write every AUX transaction to this file as JSON lines");
    verb.add_option("--log", o.log, "Log file (default: SorvISP_GUI.log in the current folder)");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "sorvisp: updates the firmware of Sorv_5100 and Sorv_5120 DisplayPort converter "
        "chips over the DisplayPort AUX channel."};
    app.footer(std::string(kExitCodesHelp) + "\n\n" + SimKnobsHelp());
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
    auto* chk = app.add_subcommand("check", "Check image files without a chip");
    AddCommon(*chk, common, false);
    chk->add_option("files", check.files, "Files; up to 32 KB a driver, larger a F/W BIN file");
    chk->add_option("--driver", check.drivers, "Check as an ISP driver file");
    chk->add_option("--fw", check.fws, "Check as a F/W BIN file");
    auto* smp = app.add_subcommand(
        "sample", "Write an ISP driver, a F/W BIN file and a Config.ini for the simulator");
    AddCommon(*smp, common, false);
    smp->add_option("--out", sample.out, "Folder for the files")->capture_default_str();
    smp->add_option("--version", sample.version, "F/W version MAJOR.MINOR.BUILD")
        ->capture_default_str();
    smp->add_option("--fw-size", sample.fwSize, "F/W segment bytes")->capture_default_str();
    smp->add_option("--driver-size", sample.driverSize, "Driver segment bytes")
        ->capture_default_str();
    smp->add_flag("--force", sample.force, "Replace existing files");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    if (chk->parsed()) {
        Console console(common.quiet, common.verbose, common.json);
        return RunCheck(console, check);
    }
    if (smp->parsed()) {
        Console console(common.quiet, common.verbose, common.json);
        return RunSample(console, sample);
    }
    Context ctx(common);
    if (!ctx.Start()) return kExitUsage;
    int result = kExitUsage;
    if (scan->parsed()) result = RunScan(ctx);
    if (info->parsed()) result = RunInfo(ctx, infoFw);
    if (upd->parsed()) result = RunUpdate(ctx, update);
    if (!ctx.FinishTrace() && result == kExitOk) result = kExitFile;
    return result;
}
