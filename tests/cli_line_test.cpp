// The command line's rules read in process: the words as ReadCommandLine
// takes them, its help, and the lists kept beside the tables they copy. The
// program's own runs (exit statuses, what reaches stderr, files left alone)
// stay with cli_test.
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "platform/program_name.h"
#include "simknobs/knob_table.h"
#include "simknobs/sim_options.h"
#include "tests/support/doc_files.h"

namespace sorv {
namespace {

using cli::CommandLine;
using cli::VerbOptions;

// One command line as the program reads it, on a parser of its own.
struct Read {
    explicit Read(const std::vector<std::string>& args) {
        cli::DefineCommandLine(app, options);
        line = cli::ReadCommandLine(app, options, args);
    }
    CLI::App app{"", kCliName};
    VerbOptions options;
    CommandLine line;
};

std::string HelpOf(const std::string& verb) {
    CLI::App app{"", kCliName};
    VerbOptions options;
    cli::DefineCommandLine(app, options);
    return app.get_subcommand(verb)->help(app.get_name());
}

// What the parser itself would say: never shown.
void ExpectNoParserWords(const std::string& text) {
    for (const char* parser : {"required but received", "not expected", " missing", "TEXT", "UINT",
                               "NUMBER", "Could not convert", "allowed value"})
        EXPECT_EQ(text.find(parser), std::string::npos) << text;
}

// A mistyped command line is answered in the tool's words: what was wrong
// and what to type instead, never the parser's own wording or type labels.
TEST(CliLineTest, UsageErrorsSayWhatToTypeInstead) {
    const std::string name = kCliName;
    const struct {
        std::vector<std::string> args;
        std::string says;
    } rows[] = {
        {{"scan", "--sim", "irom", "--sim", "app"}, "--sim is given 2 times; give it once"},
        {{"scan", "--bogus"},
         "unknown option --bogus ('" + name + " help scan' lists the options)"},
        {{"scan", "--fw", "x.bin"},
         "--fw is not an option of scan; info, linkcheck, update, check, package take it"},
        {{"scan", "extra"}, "scan takes no argument 'extra'"},
        {{"sample", "--version"},
         "--version needs a value: --version X.Y.Z (The sample F/W's version, "
         "MAJOR.MINOR.BUILD)"},
        {{"update", "--port"}, "--port needs a value: --port PORT"},
        {{"update", "--all", "--jobs", "0"}, "--jobs: 0 is out of range: give 1 to 64"},
        {{"update", "--all", "--jobs", "many"},
         "--jobs: 'many' is not a decimal or 0x-hexadecimal number"},
        {{"history", "--last", "0"}, "--last: 0 is out of range: give 1 to"},
        {{"linkcheck", "--reads", "0"}, "--reads: 0 is out of range: give 1 to 100000"},
        {{"--json", "-x"}, "unknown option -x ('" + name + " help' lists the options)"},
        {{"scan", "-qx"}, "unknown option -qx ('" + name + " help scan' lists the options)"},
        // An empty value neither means the default nor takes the next word.
        {{"scan", "--port", ""}, "--port is given an empty value; type --port PORT"},
        {{"scan", "--log", ""}, "--log is given an empty value; type --log FILE"},
        {{"scan", "--trace", ""}, "--trace is given an empty value; type --trace FILE"},
        {{"history", "--history", ""}, "--history is given an empty value; type --history FILE"},
        {{"check", "--driver", ""}, "--driver is given an empty value"},
        {{"scan", "--json=maybe"}, "--json is a switch: it takes no value"},
        {{"scan", "--all=1"}, "--all is a switch: it takes no value"},
        // Options that read well alone but not together.
        {{"update", "--jobs", "2"}, "--skip-current, --jobs and --events go with --all"},
        {{"scan", "--all", "--port", "1"}, "--all lists every port; it takes no --port"},
        {{"check"}, "check: no file given"},
        {{"package", "create", "p.zip", "--out", "x.zip"},
         "--out is not an option of package create; package sign takes it"},
        {{"help", "bogus"}, "help: no topic 'bogus'; ask for a verb (scan, info"},
        {{"help", "\bim"}, "help: no topic '\\x08im'"},
        {{"update", "--config", "s/Config.ini", "--sim", "clock=virtual", "--history", "h.jsonl",
          "--no-history"},
         "--history names a file to record in, --no-history keeps no record"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.says);
        const Read r(row.args);
        EXPECT_EQ(r.line.error.substr(0, row.says.size()), row.says);
        ExpectNoParserWords(r.line.error);
    }
}

// Every option of every verb, with a value where it takes one, is read by
// our own reading of the words: the parser never refuses what it took.
TEST(CliLineTest, EveryOptionIsReadAsItsVerbTakesIt) {
    CLI::App app{"", kCliName};
    VerbOptions defined;
    cli::DefineCommandLine(app, defined);
    size_t tried = 0;
    for (const CLI::App* verb : app.get_subcommands({})) {
        for (const CLI::Option* option : verb->get_options()) {
            if (!option->nonpositional() || option->get_lnames().empty()) continue;
            const std::string name = "--" + option->get_lnames().front();
            if (name == "--help") continue;
            std::vector<std::string> args{verb->get_name()};
            if (verb->get_name() == "package") args.insert(args.end(), {"show", "p.zip"});
            args.push_back(name);
            if (option->get_expected_max() != 0) args.push_back("1");
            SCOPED_TRACE(args[0] + " " + name);
            const Read r(args);
            EXPECT_FALSE(r.line.parserDisagreed) << r.line.error;
            EXPECT_EQ(r.line.error.find(" could not be read"), std::string::npos) << r.line.error;
            ++tried;
        }
    }
    EXPECT_GE(tried, 60u);
}

// Words after "--" are the verb's arguments, whatever option comes before
// them and whatever they look like.
TEST(CliLineTest, WordsAfterTheEndOfOptionsAreArguments) {
    const Read list({"check", "--driver", "a.bin", "b.bin", "--", "-c.bin"});
    EXPECT_EQ(list.line.error, "");
    EXPECT_EQ(list.options.check.drivers, (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(list.options.check.files, (std::vector<std::string>{"-c.bin"}));
    const Read single({"check", "--fw=a.bin", "-q", "--", "--", "-c.bin"});
    EXPECT_EQ(single.line.error, "");
    EXPECT_EQ(single.options.check.fws, (std::vector<std::string>{"a.bin"}));
    EXPECT_EQ(single.options.check.files, (std::vector<std::string>{"--", "-c.bin"}));
    const Read named({"package", "show", "--keys", "k", "--", "-p.zip"});
    EXPECT_EQ(named.line.error, "");
    EXPECT_EQ(named.options.package.file, "-p.zip");
    EXPECT_EQ(named.options.package.keys, "k");
}

// Help names each value as the manual does, without the parser's labels.
TEST(CliLineTest, HelpNamesEveryValueAndDescribesEveryOption) {
    for (const char* verb : {"scan", "update", "linkcheck", "sample", "history", "check"}) {
        const std::string help = HelpOf(verb);
        for (const char* label : {"TEXT", "UINT", "NUMBER", "INT ", " in ["})
            EXPECT_EQ(help.find(label), std::string::npos) << verb << ": " << help;
        // Every option has a description: on its line, or on the next.
        std::istringstream in(help);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].starts_with("  -")) continue;
            const size_t gap = lines[i].find("   ", 2);
            const bool own = gap != std::string::npos &&
                             lines[i].find_first_not_of(' ', gap) != std::string::npos;
            const bool next = i + 1 < lines.size() && lines[i + 1].starts_with("        ");
            EXPECT_TRUE(own || next) << verb << ": " << lines[i];
        }
    }
}

// Knobs that contradict each other, or a count mark with no number after it,
// are refused naming the knob.
TEST(CliLineTest, KnobContradictionsAreRefusedWithTheFix) {
    const struct {
        const char* knobs;
        std::string says;
    } rows[] = {
        {"ports=3,ports=2", "--sim: the knob 'ports' is given twice; give it once"},
        {"irom,mode=app", "--sim: the knob 'mode' is given twice"},
        {"bogus=1", std::string("--sim: unknown knob 'bogus' (see '") + kCliName + " help sim')"},
#ifndef _WIN32
        {"linux_fail=read:EIO@20%", "--sim: bad value 'read:EIO@20%' for linux_fail"},
        {"linux_aux=read:timeout@", "--sim: bad value 'read:timeout@' for linux_aux"},
#endif
        // A count mark with no number after it is no default.
        {"fail_read=0%", "--sim: bad value '0%' for fail_read"},
        {"fail_read=0x300@", "--sim: bad value '0x300@' for fail_read"},
        {"nv_reply=2@20*", "--sim: bad value '2@20*' for nv_reply"},
        {"nv_reply=2@*3", "--sim: bad value '2@*3' for nv_reply"},
        {"amd_packet=2%", "--sim: bad value '2%' for amd_packet"},
        {"amd_fail=ADL_Main_Control_Create:-1@", "--sim: bad value"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.knobs);
        simknobs::SimSetup setup;
        std::string error;
        EXPECT_FALSE(simknobs::ParseSimKnobs(row.knobs, setup, error));
        EXPECT_EQ(error.substr(0, row.says.size()), row.says);
    }
    // Faults add up: the same fault knob twice is two faults.
    simknobs::SimSetup setup;
    std::string error;
    EXPECT_TRUE(
        simknobs::ParseSimKnobs("clock=virtual,fail_read=0x300@1,fail_read=0x300@2", setup, error))
        << error;
}

// kVerbNames is written beside the verbs' definitions: both hold the same
// verbs (messages list them in kVerbNames' order, help in the definitions'),
// and help takes each as a topic.
TEST(CliLineTest, TheVerbListIsTheParsersVerbs) {
    CLI::App app{"", kCliName};
    VerbOptions options;
    cli::DefineCommandLine(app, options);
    std::vector<std::string> defined;
    for (const CLI::App* verb : app.get_subcommands({}))
        defined.push_back(verb->get_name());
    std::vector<std::string> listed(std::begin(cli::kVerbNames), std::end(cli::kVerbNames));
    std::ranges::sort(listed);
    std::ranges::sort(defined);
    EXPECT_EQ(listed, defined);
    for (const std::string& verb : defined) {
        const Read r({"help", verb});
        EXPECT_TRUE(r.line.help && r.line.error.empty()) << verb << ": " << r.line.error;
    }
    const Read unknown({"frobnicate"});
    EXPECT_NE(unknown.line.error.find(cli::VerbList()), std::string::npos) << unknown.line.error;
}

// docs/simulator.md's knob table against the knobs --sim takes: every knob
// documented with its help text, and no row for a knob there is not.
TEST(CliLineTest, TheSimulatorDocsListEveryKnobWithItsHelp) {
    std::map<std::string, std::string> documented;
    bool inKnobs = false;
    for (const std::string& line : DocFile{"docs/simulator.md"}.Lines()) {
        if (line.starts_with("## ")) inKnobs = line == "## Knobs";
        if (!inKnobs || !line.starts_with("| `")) continue;
        const size_t nameEnd = line.find('`', 3);
        ASSERT_NE(nameEnd, std::string::npos) << line;
        std::string help = line.substr(nameEnd + 4);
        ASSERT_TRUE(line.substr(nameEnd, 4) == "` | " && help.ends_with(" |")) << line;
        help.resize(help.size() - 2);
        for (size_t at; (at = help.find("\\|")) != std::string::npos;)
            help.replace(at, 2, "|");
        EXPECT_TRUE(documented.emplace(line.substr(3, nameEnd - 3), help).second) << line;
    }
    ASSERT_GE(documented.size(), 60u);
    std::set<std::string> knobs;
    for (const simknobs::Knob* knob : simknobs::EveryKnob()) {
        knobs.insert(knob->name);
        const auto row = documented.find(knob->name);
        if (row == documented.end()) {
            ADD_FAILURE() << "docs/simulator.md has no row for " << knob->name;
            continue;
        }
        EXPECT_EQ(row->second, knob->help) << knob->name;
    }
    for (const auto& [name, help] : documented) {
#ifdef _WIN32
        // The emulated kernel's knobs are Linux's alone.
        if (name.starts_with("linux_")) continue;
#endif
        EXPECT_TRUE(knobs.contains(name)) << "docs/simulator.md documents no such knob: " << name;
    }
}

}  // namespace
}  // namespace sorv
