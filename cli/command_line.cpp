/*
 * Defines the tool's verbs and options with CLI11 and turns an argument list into a CommandLine
 * that says what to run, print or refuse. DefineCommandLine has to come first, because
 * ArrangeArguments looks options up in the app and the parse writes into the VerbOptions bound to
 * it. ReadCommandLine then moves the verb to the front, checks the words, parses them and checks
 * the combination of options, stopping at the first error. Number checks leave their wording in
 * valueFault, which is shown in place of the parser's own message.
 */
#include "cli/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "cli/option_combinations.h"
#include "cli/output/output_files.h"
#include "cli/usage_errors.h"
#include "platform/native_path.h"
#include "platform/program_name.h"
#include "platform/utf8.h"
#include "simknobs/dotted_number.h"
#include "simknobs/sim_handle.h"
#include "sorv_commit.h"
#include "sorv_release_settings.h"
#include "sorv_version.h"

namespace sorv::cli {
namespace {

// The common part ends in mid-sentence; each platform's branch finishes it and supplies the
// closing semicolon, so an edit has to read well with both endings.
constexpr char kExitCodesHelp[] =
    "Exit status: 0 success (for update: the chip validated its new firmware), 1 the run "
    "failed, 2 usage error or bad settings file, 3 no chip or port, or a link check found a "
    "chip's link poor (nothing written to it), 4 image file unreadable "
    "or rejected, or a firmware package refused (nothing written), 5 an output file could not be "
    "written or would replace a file this tool did "
    "not write, 6 the port, the log or the trace file is in use by another run, 7 the chip "
    "validated the update but then runs another firmware than the image's, 130 the run was "
#ifdef _WIN32
    // Windows stops a console program by its console's events, not by signals.
    "stopped by Ctrl-C, 143 by Ctrl-Break, by closing the console window, or by Windows "
    "logging off or shutting down.";
#else
    "stopped by Ctrl-C (SIGINT), 143 by SIGTERM or SIGHUP, 128+N by another signal N that "
    "would end the process (SIGQUIT 131, SIGUSR1 138, SIGALRM 142, ...).";
#endif

#ifdef _WIN32
// States the same rules as the other platform's text and differs in the folders, so a change to
// the rules belongs in both.
constexpr char kPackageHelp[] =
    "Trusted keys: minisign public key files (*.pub) in keys\\ beside the program and in "
    "%ProgramData%\\SorvISP\\keys\\ (or --keys); a key file or folder that every user can "
    "write is not trusted. A run takes a package only when its manifest is signed by a trusted "
    "key, every member has the manifest's SHA-256 and the chip is one it is for. Exit 4: the "
    "package is refused.";
#else
// The variables are printed as written, for the reader to expand; nothing here looks them up.
constexpr char kPackageHelp[] =
    "Trusted keys: minisign public key files (*.pub) in /etc/sorvisp/keys/ and "
    "$XDG_CONFIG_HOME/sorvisp/keys/ (~/.config/sorvisp/keys/), or --keys; a key file or folder "
    "that every user can write is not trusted. A run takes a package only when its manifest is "
    "signed by a trusted key, every member has the manifest's SHA-256 and the chip is one it is "
    "for. Exit 4: the package is refused.";
#endif

#ifdef _WIN32
// A format string, unlike the texts above: its one {} takes the log path, so a literal brace would
// have to be doubled.
constexpr char kFilesHelp[] =
    "Files: the settings are Config.ini beside the program (or --config); the log is {} "
    "in the current folder (or --log); the history is "
    "%LOCALAPPDATA%\\SorvISP\\history.jsonl.";
#else
// DefineCommandLine passes a single argument, so this variant too must hold exactly one {}.
constexpr char kFilesHelp[] =
    "Files: the settings are --config, else $XDG_CONFIG_HOME/sorvisp/Config.ini "
    "(~/.config/sorvisp/), else /etc/sorvisp/Config.ini, else the defaults; the log is {} "
    "(or --log); the history is $XDG_DATA_HOME/sorvisp/history.jsonl "
    "(~/.local/share/sorvisp/).";
#endif

std::string VersionText() {
    // Held as a string so it can be tested for emptiness; an empty commit drops the whole
    // parenthesis.
    const std::string commit = SORV_COMMIT;
    const std::string oui = SORV_MAKER_OUI_TEXT;
    // The OUI every run writes to the chip: a placeholder is said as one.
    return std::string(kCliName) + " " + SORV_VERSION +
           (commit.empty() ? "" : " (commit " + commit + ")") + "\nmaker OUI " + oui +
           (oui == "00:00:00" ? " (placeholder: not a release build)" : "") + "\n" + SORV_COMPANY;
}

// Numbers on the command line read as in --port and --sim: decimal, or
// hexadecimal after 0x; CLI11 alone would take a leading zero for octal. What
// is wrong is kept in `fault`, said as it stands.
CLI::Validator Number(std::string& fault, const char* name, uint64_t min, uint64_t max) {
    // The lambda keeps a reference to fault, so that string must outlive the validator. CLI11
    // takes an empty return as acceptance and any other text as the error.
    return CLI::Validator(
        [&fault, name, min, max](std::string& text) -> std::string {
            const auto n = sorv::simknobs::ParseNumber(text, UINT32_MAX);
            if (!n) {
                fault = fmt::format(
                    "{}: '{}' is not a decimal or 0x-hexadecimal number up to 4294967295", name,
                    ShownWord(text));
            } else if (*n < min || *n > max) {
                // Reached only by words that parsed as 32-bit numbers. With bounds 1 and 64, 65 is
                // reported here as out of range, while abc gets the message above; 1 and 64
                // themselves pass.
                fault = fmt::format("{}: {} is out of range: give {} to {}", name, *n, min, max);
            } else {
                // Rewritten in plain decimal so that CLI11's own conversion meets no prefix or
                // leading zero: 0x10 becomes 16. This is why Number() is attached with
                // transform(); check() would throw the rewritten text away.
                text = std::to_string(*n);
                return "";
            }
            return fault;
        },
        "");
}

// All verbs bind these to the same CommonOptions, so the values are found in one place whichever
// verb was given.
void AddCommon(CLI::App& verb, CommonOptions& o, bool chip) {
    verb.add_flag("-q,--quiet", o.quiet, "Print only errors and a run's verdict (on stderr)");
    verb.add_flag("-v,--verbose", o.verbose,
                  "Print more detail (which settings file was read, timings)");
    verb.add_flag("--json", o.json, "Print one JSON document instead of text");
    // Verbs that open no chip stop here with the three output flags; to them --port or --vendor is
    // an unknown option.
    if (!chip) return;
    verb.add_option("--config", o.config,
                    fmt::format("Settings file to use instead of the default one ({} help); "
                                "relative paths in it are taken from its folder",
                                kCliName));
    verb.add_option("--vendor", o.vendor, VendorHelp());
    verb.add_option(
        "--sim", o.sim,
        fmt::format("Simulated chip knobs and faults, key=value,... ({} help sim)", kCliName));
    verb.add_option("--probe", o.probe,
                    "How ports are probed: branch (the DPCD branch ID, default) or ddc (a "
                    "DDC/CI request at 0x6E)");
    // No Number() here: connector names are accepted beside ids, so the value cannot be reduced to
    // a decimal.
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
                    "Log file (default: " + DisplayText(DefaultLogPath()) +
                        "; a new file, or an earlier log of this tool; only update starts it "
                        "afresh, other verbs add to it)");
}

// update's options for a firmware package.
void AddPackageToUpdate(CLI::App& upd, UpdateOptions& update) {
    // The parser is not told that this excludes --driver and --fw, nor that --allow-older needs
    // it. Combinations are left to CombinationError, which runs after a successful parse.
    upd.add_option("--package", update.package,
                   "Firmware package to program instead of --driver and --fw: its signature and "
                   "digests are checked before any port is opened, the chip against its "
                   "manifest before anything is written (refused: exit 4)");
    upd.add_option("--keys", update.keys,
                   "Folder of trusted minisign public keys (*.pub) to use instead of the default "
                   "ones (help package); refused if any user can write it");
    upd.add_flag("--allow-older", update.allowOlder,
                 "With --package: write it even to a chip that runs newer firmware (recorded in "
                 "the history)");
}

void AddPackage(CLI::App& app, PackageOptions& o, CommonOptions& common) {
    auto* pkg = app.add_subcommand(
        "package",
        "Firmware packages: create one (a zip of the ISP driver, the F/W BIN file, notes and a "
        "signed manifest of the chips it is for), sign it, show it, or verify it as an update "
        "would");
    AddCommon(*pkg, common, false);
    // Names without dashes are positional and fill in the order they are added: the action, then
    // the file. All four actions share one subcommand, so the parser takes any of the options
    // below with any action; the help texts say where each applies.
    pkg->add_option("action", o.action, "create, sign, show or verify")
        ->required()
        ->check(CLI::IsMember({"create", "sign", "show", "verify"}));
    pkg->add_option("file", o.file, "The package (create: the new file)")->required();
    pkg->add_option("--fw", o.fw, "create: the F/W BIN file; its version is the package's");
    pkg->add_option("--driver", o.driver,
                    "create: the ISP driver file (needed for chips in iROM mode)");
    pkg->add_option("--notes", o.notes, "create: release notes to include (up to 1 MB)");
    pkg->add_option("--name", o.name, "create: the package's name");
    // No delimiter is set, so the commas stay inside one value and do not separate chips.
    pkg->add_option("--chip", o.chips,
                    "create: a chip it is for, MODEL[,variant=V][,cut=MAJOR.MINOR] (Sorv_5100, "
                    "Sorv_5120; variant plain, Adv-Dev or HDCP-Facs); repeat for more");
    pkg->add_flag("--irom", o.irom,
                  "create: allow a chip that runs its boot ROM (iROM mode; needs --driver)");
    pkg->add_option("--oldest", o.oldest,
                    "create: the oldest F/W, MAJOR.MINOR.BUILD, a chip may run to take it");
    pkg->add_option("--newest", o.newest,
                    "create: the newest F/W, MAJOR.MINOR.BUILD, a chip may run to take it");
    pkg->add_option("--sign-key", o.signKey,
                    "create, sign: sign the manifest with this minisign secret key (one without "
                    "a password: minisign -G -W)");
    pkg->add_option("--signature", o.signature,
                    "sign: put in this signature of the manifest, made by 'minisign -S -m "
                    "manifest.json'");
    pkg->add_option("--trusted-comment", o.trustedComment,
                    "create, sign: the signature's trusted comment (default: minisign's, with "
                    "the time of SOURCE_DATE_EPOCH)");
    pkg->add_option("--out", o.out,
                    "sign: write the signed package to this file instead of replacing FILE");
    pkg->add_option("--keys", o.keys,
                    "show, verify, sign: folder of trusted public keys instead of the default "
                    "ones");
}

void AddUpdate(CLI::App& app, UpdateOptions& update, CommonOptions& common, std::string& fault) {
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
    // The bounds are tested before CLI11 converts the text, so --jobs 0 is refused with the range
    // in the message.
    upd->add_option("--jobs", update.jobs,
                    "With --all: at most this many updates at once, 1 to 64 (default: every chip "
                    "at once on linux and sim, one at a time per vendor library)")
        ->transform(Number(fault, "--jobs", 1, 64));
    upd->add_flag("--skip-current", update.skipCurrent,
                  "With --all: leave a chip alone that already runs the image's version");
    upd->add_flag("--linkcheck", update.linkCheck,
                  "Check each chip's link first (as the linkcheck verb, reads only) and leave a "
                  "chip alone whose link is poor: exit 3 with the reason, nothing written "
                  "(default: LinkCheck of the settings, off)");
    upd->add_option("--events", update.events,
                    "With --all: write the station's events as they happen, one JSON object a "
                    "line, to this file (a new file, or an earlier events file) or to stdout "
                    "with - (which then carries nothing else)");
    AddPackageToUpdate(*upd, update);
}

void AddFileVerbs(CLI::App& app, VerbOptions& o) {
    auto* chk = app.add_subcommand("check", "Check image files without a chip");
    AddCommon(*chk, o.common, false);
    // Not required, as files may come through --driver or --fw instead; the parser itself accepts
    // a check with none.
    chk->add_option("files", o.check.files, "Files; up to 32 KB a driver, larger a F/W BIN file");
    chk->add_option("--driver", o.check.drivers, "Check as an ISP driver file");
    chk->add_option("--fw", o.check.fws, "Check as a F/W BIN file");
    auto* smp = app.add_subcommand(
        "sample", "Write an ISP driver, a F/W BIN file and a Config.ini for the simulator");
    AddCommon(*smp, o.common, false);
    smp->add_option("--out", o.sample.out, "Folder for the files (default: the current folder)");
    // Shares its name with the program's version flag. When it stands before the verb,
    // ArrangeArguments tells the two apart by the word that follows.
    smp->add_option("--version", o.sample.version,
                    "The sample F/W's version, MAJOR.MINOR.BUILD (default 2.1.7)");
    // These bounds span every 32-bit number, so Number() serves here to read the notation and word
    // the fault, not to limit the size.
    smp->add_option("--fw-size", o.sample.fwSize,
                    "The sample F/W's payload in bytes (default 600000); the file adds its "
                    "8-byte header")
        ->transform(Number(o.valueFault, "--fw-size", 0, UINT32_MAX));
    smp->add_option("--driver-size", o.sample.driverSize,
                    "The sample ISP driver's payload in bytes, up to 32 KB (default 6000); the "
                    "file adds its 8-byte header")
        ->transform(Number(o.valueFault, "--driver-size", 0, UINT32_MAX));
    smp->add_flag("--force", o.sample.force, "Replace existing files");
    auto* hist = app.add_subcommand("history", "List the updates recorded on this machine");
    AddCommon(*hist, o.common, false);
    hist->add_option("--history", o.history.file, "History file (default: the user's data folder)");
    // The lower bound of 1 makes --last 0 an error instead of an empty list.
    hist->add_option("--last", o.history.last, "Only the last N records, 1 or more")
        ->transform(Number(o.valueFault, "--last", 1, UINT32_MAX));
}

bool IsVerb(const std::string& word) {
    // Compares characters and case, so Update is not a verb. A new verb has to be in kVerbNames as
    // well as in DefineCommandLine, or ArrangeArguments rejects it as unknown before CLI11 sees
    // it.
    return std::ranges::find(kVerbNames, word) != std::end(kVerbNames);
}

// What `help TOPIC` shows: the program's help, a verb's, or the knobs'.
bool IsHelpTopic(const std::string& topic) {
    return topic.empty() || topic == "help" || topic == "sim" || IsVerb(topic);
}

// Whether an option word takes the next word as its value, in any verb.
bool TakesValue(const CLI::App& app, const std::string& word) {
    if (word.find('=') != std::string::npos || !word.starts_with("--")) {
        // -q, -v and --name=value stand alone.
        return false;
    }
    // The empty filter makes CLI11 list every defined subcommand; without an argument it would
    // return only those already parsed, and nothing has been parsed yet. The first verb that knows
    // the option decides, so an option name shared by several verbs must take a value in all of
    // them or in none.
    for (const CLI::App* verb : app.get_subcommands({})) {
        const CLI::Option* o = verb->get_option_no_throw(word);
        // A flag expects 0 values and an option at least 1: --json gives false, --fw gives true.
        if (o != nullptr) return o->get_expected_max() > 0;
    }
    // An option no verb knows is taken to stand alone, so the word after it can still be found as
    // the verb.
    return false;
}

}  // namespace

std::string VerbList() {
    std::string list;
    for (const char* v : kVerbNames)
        list += std::string(list.empty() ? "" : ", ") + v;
    return list;
}

// The app keeps references into o, so o has to stay in place and alive until the parse is done.
void DefineCommandLine(CLI::App& app, VerbOptions& o) {
    app.set_version_flag("--version", VersionText(), "Print the version and exit");
    app.get_formatter()->label("SUBCOMMAND", "VERB");
    app.get_formatter()->label("SUBCOMMANDS", "VERBS");
    // The program's name appears three times, hence the numbered fields, which fmt does not allow
    // to be mixed with plain {}. kFilesHelp is formatted by itself first to fill in its own field.
    app.footer(fmt::format(
        "Every verb takes -q (--quiet), -v (--verbose) and --json; options may "
        "come before or after the verb ({0} --json scan). '{0} help VERB' "
        "shows a verb's options, '{0} help sim' the simulated chip's "
        "knobs.\n\n{1}\n\n{2}",
        kCliName, fmt::format(kFilesHelp, DisplayText(DefaultLogPath())), kExitCodesHelp));
    auto* scan =
        app.add_subcommand("scan", "Find the chip: the adapter selection report and the port");
    AddCommon(*scan, o.common, true);
    scan->add_flag("--all", o.scanAll,
                   "List every chip on every port the backends reach, with its firmware (reads "
                   "only)");
    auto* info = app.add_subcommand(
        "info", "Show the chip's firmware information (and a F/W file's version)");
    AddCommon(*info, o.common, true);
    info->add_option("--fw", o.infoFw, "F/W BIN file whose version to show");
    auto* link = app.add_subcommand(
        "linkcheck",
        "Measure the chip's link by reads alone: failed reads, their time against a good "
        "link's, a "
        "verdict (good, marginal, poor) and the update's predicted time; writes nothing");
    AddCommon(*link, o.common, true);
    link->add_option("--reads", o.linkCheck.reads,
                     "How many reads, 1 to 100000 (default 200), alternately DPCD 0x00000, 16 "
                     "bytes, and 0x00500, 12 bytes")
        ->transform(Number(o.valueFault, "--reads", 1, 100000));
    link->add_option("--fw", o.linkCheck.fw,
                     "F/W BIN file whose update time to predict (default: FWFilePath of the "
                     "settings)");
    link->add_option("--driver", o.linkCheck.driver,
                     "ISP driver file, for a chip in iROM mode (default: DriverFilePath of the "
                     "settings)");
    link->add_flag("--all", o.linkCheck.all, "Check every chip the backends reach");
    link->add_option("--history", o.linkCheck.history,
                     "Append each check's figures to this file (default: the user's data folder)");
    link->add_flag("--no-history", o.linkCheck.noHistory, "Keep no record of the check");
    AddUpdate(app, o.update, o.common, o.valueFault);
    AddFileVerbs(app, o);
    AddPackage(app, o.package, o.common);
    auto* diag = app.add_subcommand(
        "diagnose",
        "A report on this station for support: versions, graphics drivers and access, every "
        "backend's scan, chips found, settings, history and the log's end; changes no chip");
    AddCommon(*diag, o.common, true);
    diag->add_option("--out", o.reportOut,
                     "Write the report to this file (text, or JSON with --json; a new file, or "
                     "an earlier report)");
    NameOptionValues(app);
    // Reaches only verbs that exist by now; one added further down would miss its group and
    // footer.
    for (CLI::App* verb : app.get_subcommands({})) {
        verb->group("Verbs");
        verb->footer(fmt::format("Exit statuses and files: {} help.", kCliName));
    }
    // Has to follow the loop: footer() replaces the text, so the loop would otherwise overwrite
    // the key rules with the short form.
    app.get_subcommand("package")->footer(
        fmt::format("{}\n\nExit statuses and files: {} help.", kPackageHelp, kCliName));
}

// Lets options stand before the verb although CLI11 knows most of them only on the verbs: the
// leading options are collected, the verb is found, and the options are put back behind it. Only
// their place is settled here; apart from the help topic's count and the verb itself, what is
// wrong with the words is found later.
Arrangement ArrangeArguments(const CLI::App& app, const std::vector<std::string>& args) {
    Arrangement a;
    std::vector<std::string> before;
    size_t i = 0;
    bool programVersion = false;
    // A lone - is a value, not an option, so it ends the leading options.
    for (; i < args.size() && args[i].starts_with("-") && args[i] != "-"; ++i) {
        before.push_back(args[i]);
        // `--version 3.0.0 sample` is sample's --version with its value; a
        // bare --version is the program's.
        if (args[i] == "--version") {
            // A following option or verb name is not taken as the value, so in --version update
            // the flag is the program's.
            const bool valued =
                i + 1 < args.size() && !args[i + 1].starts_with("-") && !IsVerb(args[i + 1]);
            if (valued) before.push_back(args[++i]);
            // One bare --version is enough, whatever valued ones stand beside it.
            programVersion = programVersion || !valued;
            continue;
        }
        // The program's own flags (--help, --version) stay before any verb.
        if (app.get_option_no_throw(args[i]) == nullptr && TakesValue(app, args[i]) &&
            i + 1 < args.size())
            before.push_back(args[++i]);
    }
    // Settled before the verb is looked at: --version update --fw a.bin becomes --version alone
    // and the rest is dropped.
    if (programVersion) {
        a.args = {"--version"};
        return a;
    }
    const bool asksProgram = std::ranges::any_of(
        before, [](const std::string& w) { return w == "-h" || w == "--help"; });
    // No verb was found, which includes an empty command line. An unknown option is reported ahead
    // of the missing verb, being the more exact reason; -h or --help needs no verb and goes on to
    // the parser.
    if (i == args.size()) {
        a.args = before;
        a.error = UnknownProgramOption(app, before);
        if (a.error.empty() && !asksProgram)
            a.error = fmt::format("a verb is needed: {} ({} help)", VerbList(), kCliName);
        return a;
    }
    const std::string& word = args[i];
    // Handled without CLI11, so options given before help are dropped. The topic itself is checked
    // by ReadCommandLine.
    if (word == "help") {
        a.help = true;
        if (i + 1 < args.size()) a.helpTopic = args[i + 1];
        // The help flag stays set beside this error, so a caller has to look at the error first.
        if (i + 2 < args.size()) a.error = "help takes one topic: a verb, or sim";
        return a;
    }
    if (!IsVerb(word)) {
        a.error = fmt::format("unknown verb '{}'; the verbs are: {} ({} help)", ShownWord(word),
                              VerbList(), kCliName);
        return a;
    }
    a.verb = word;
    // The verb's other words are left out, so a mistake among them cannot keep the help from being
    // shown.
    if (asksProgram) {
        // `sorvisp --help update` asks for the verb's help.
        a.args = {word, "--help"};
        return a;
    }
    a.args = {word};
    // Starts one past the verb, which is already in place. For --json check a.bin, i is 1 and the
    // result is check a.bin --json.
    a.args.insert(a.args.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    a.args.insert(a.args.end(), before.begin(), before.end());
    return a;
}

// The result is an error, a request for help, text to print with done set, or a verb whose options
// are filled in. Nothing here clears valueFault, so options should come in fresh: a fault left
// from an earlier call would be reported as this one's.
CommandLine ReadCommandLine(CLI::App& app, VerbOptions& options,
                            const std::vector<std::string>& args) {
    CommandLine line;
    const Arrangement arranged = ArrangeArguments(app, args);
    line.verb = arranged.verb;
    line.help = arranged.help;
    line.helpTopic = arranged.helpTopic;
    line.error = arranged.error;
    if (line.error.empty() && line.help && !IsHelpTopic(line.helpTopic)) {
        line.error = fmt::format("help: no topic '{}'; ask for a verb ({}), or sim",
                                 ShownWord(line.helpTopic), VerbList());
    }
    // Returns before the parse, so options has not been filled in on this path.
    if (!line.error.empty() || line.help) return line;
    std::vector<std::string> words = arranged.args;
    if (!line.verb.empty()) {
        // The words are checked ahead of CLI11 so that errors carry this tool's wording. What
        // words holds afterwards is what gets parsed; without a verb, the arranged arguments are
        // parsed as they are.
        line.error = ReadVerbWords(app, arranged.args, words);
        line.helpHint = !line.error.empty();
        if (line.helpHint) return line;
    }
    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    // In CLI11 the help and version calls derive from ParseError, so their handlers must stay
    // ahead of the general one, or --help would be reported as an unreadable option.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        line.done = true;
        // CLI11 passes this on to the verb already parsed, so update --help prints update's
        // options.
        line.printed = app.help();
    } catch (const CLI::CallForVersion& e) {
        line.done = true;
        // The exception carries the text given to set_version_flag, which ends without a line
        // break.
        line.printed = std::string(e.what()) + "\n";
    } catch (const CLI::ParseError&) {
        // The words were read above; what is left is a value's own check.
        line.helpHint = true;
        // Set when CLI11 refused words that had passed ReadVerbWords and no Number() check gave a
        // reason. A value such as --reads 0 leaves its own message in valueFault, so this stays
        // false.
        line.parserDisagreed = options.valueFault.empty();
        line.error = !options.valueFault.empty()
                         ? options.valueFault
                         : fmt::format("the options of {} could not be read as given",
                                       line.verb.empty() ? std::string(kCliName) : line.verb);
    }
    // Combinations are judged only after a clean parse, when every option has its value. An error
    // from here leaves helpHint false, unlike those above.
    if (!line.done && line.error.empty() && !line.verb.empty())
        line.error = CombinationError(options, line.verb);
    return line;
}

// The directives sit inside one fmt::format call: the first adds lines to the format string, the
// second picks the arguments for {1}, the settings path, and {2}, the extra backend in the list.
// Off Windows, {2} turns the list into amd, intel, intel-igcl, linux. Both branches must supply
// the same number of arguments.
std::string SimHelpText() {
    // How to reach each emulation, before the knobs: a dry run needs no
    // hardware, and the vendors' backends run over their emulated drivers.
    const std::string ways = fmt::format(
        "A dry run, without hardware ({0} sample --out s writes the images):\n"
        "    {0} update --config {1} --sim clock=virtual\n"
        "        the simulated chip alone\n"
        "    {0} update --config {1} --vendor nvidia --sim clock=virtual\n"
        "        NVIDIA's backend over an emulated driver with the chip behind it (amd, "
        "intel, intel-igcl{2} likewise)\n"
        "    {0} update --config {1} --sim clock=virtual,disconnect_after=300000\n"
        "        a run that fails: the converter pulled out during the F/W payload\n"
#ifdef _WIN32
        "In Config.ini, for SorvISP.exe (and {0} with --config):\n"
        "    SimulatedChip=app,clock=virtual\n"
        "        the simulated chip; with NvidiaDeviceId=0, AmdDeviceId=0 or IntelDeviceId=0 "
        "as well, SorvISP.exe uses that vendor's emulated driver\n"
#endif
        "\n",
        kCliName,
#ifdef _WIN32
        "s\\Config.ini", ""
#else
        "s/Config.ini", ", linux"
#endif
    );
    // The knobs' help is joined on after formatting, so braces in it are not read as fields.
    return ways +
           "The simulated chip (--sim, and SimulatedChip= in the settings) takes "
           "key=value,... knobs:\n\n" +
           sorv::simknobs::SimKnobsHelp() + "\n";
}

}  // namespace sorv::cli
