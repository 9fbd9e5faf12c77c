#include "cli/program.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/output/json_fields.h"
#include "cli/verbs.h"
#include "platform/program_name.h"

namespace sorv::cli {
namespace {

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
    // ReadCommandLine took only these topics.
    return show(app.help());
}

}  // namespace

int RunProgram(const std::vector<std::string>& args, Console& console, std::string& verbName) {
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

}  // namespace sorv::cli
