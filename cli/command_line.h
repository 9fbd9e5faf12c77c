#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli/context/context.h"
#include "cli/verbs.h"

namespace sorv::cli {

// Every verb's options, as the command line fills them.
struct VerbOptions {
    CommonOptions common;
    UpdateOptions update;
    LinkCheckOptions linkCheck;
    std::string infoFw;
    bool scanAll = false;
    std::string reportOut;
    CheckOptions check;
    SampleOptions sample;
    HistoryOptions history;
    PackageOptions package;
    // What a value's own check found wrong, in the tool's words.
    std::string valueFault;
};

// The verbs, in the order messages list them (help lists them as
// DefineCommandLine adds them; cli_line_test holds the two together).
inline constexpr const char* kVerbNames[] = {"scan",   "info",    "linkcheck", "update", "check",
                                             "sample", "history", "diagnose",  "package"};

// "scan, info, ...": the verbs for a message.
std::string VerbList();

// The program's options, verbs and help texts, bound to `options`.
void DefineCommandLine(CLI::App& app, VerbOptions& options);

// What the words before the verb asked for.
struct Arrangement {
    std::vector<std::string> args;  // verb first, then its options
    std::string verb;               // empty: no verb (--help, --version)
    std::string error;              // a usage error to say
    std::string helpTopic;          // `sorvisp help [TOPIC]`: "" for the program
    bool help = false;
};
// Options may come before the verb, as with git or apt: they are moved after
// it, so that each verb parses its own. `help [TOPIC]` and an unknown verb
// are told apart here. args holds the program's arguments without its name.
Arrangement ArrangeArguments(const CLI::App& app, const std::vector<std::string>& args);

// What the command line asked for, read as the program reads it.
struct CommandLine {
    std::string verb;
    // A usage error to say (exit 2): every one the command line can have,
    // the words' own and their combinations'.
    std::string error;
    bool helpHint = false;  // the error is the options': help is named after it
    // The parser refused words ReadVerbWords took, with no check of ours to
    // say why: `error` is then a general one. The fuzzer holds this false.
    bool parserDisagreed = false;
    bool help = false;  // `sorvisp help [TOPIC]`
    std::string helpTopic;
    bool done = false;  // --help or --version: `printed` is the whole output (exit 0)
    std::string printed;
};
// Reads the program's arguments (without its name) into `options`, which
// `app` is defined with (DefineCommandLine).
CommandLine ReadCommandLine(CLI::App& app, VerbOptions& options,
                            const std::vector<std::string>& args);

// The text `sorvisp help sim` prints: the simulated chip's knobs.
std::string SimHelpText();

}  // namespace sorv::cli
