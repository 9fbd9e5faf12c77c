// The manual and docs/ against what the program takes: every verb, option,
// knob, exit status and environment variable is documented in each.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/doc_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace sorv {
namespace {

class DocManualTest : public testing::Test {
  protected:
    // Returns a value, so a wrong status is only recorded with EXPECT, and the caller goes on with
    // whatever was printed.
    std::string Help(const std::string& topic) {
        const test::ProgramResult r = test::RunSorvisp({"help", topic}, dir_.Folder());
        EXPECT_EQ(r.exitCode, 0) << topic << r.err;
        return r.out;
    }
    // The manual as it reads: scdoc's escapes and emphasis taken away.
    static std::string Manual() {
        std::string text = DocFile{kManual, true}.Text();
        // Only the backslash goes, so "a\_b" reads a_b. The * marks stay, and the tests rely on
        // them when they look for a name as *name*.
        text = std::regex_replace(text, std::regex(R"(\\(.))"), "$1");
        return text;
    }
    static std::string Section(const std::string& manual, const std::string& heading) {
        // The heading must fill its line. The section ends before the next "# " line, so "## "
        // parts stay in it. A missing heading gives an empty text, in which each later search
        // fails.
        const size_t at = manual.find("\n# " + heading + "\n");
        if (at == std::string::npos) return "";
        return manual.substr(at, manual.find("\n# ", at + 1) - at);
    }
    static std::string AllDocs() {
        std::string all;
        for (const DocFile& d : DocFiles()) {
            if (!d.manual) all += d.Text();
        }
        return all;
    }
    // The pattern needs one capture group, whose text is kept, once per distinct value. Matches
    // can't overlap, so a pattern that starts with "\n" must not also take the newline at its end,
    // or it would skip the line after each match.
    static std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
        std::set<std::string> found;
        const std::regex r(pattern);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), r);
             it != std::sregex_iterator(); ++it)
            found.insert((*it)[1]);
        return found;
    }
    test::TempDir dir_;
};

TEST_F(DocManualTest, EveryVerbAndOptionIsInTheManualAndTheDocs) {
    const std::string manual = Manual();
    const std::string docs = AllDocs();
    const std::string help = Help("");
    const std::set<std::string> verbs =
        Matches(help.substr(help.find("Verbs:")), R"(\n  ([a-z]+) )");
    // A floor on the count: if the help's layout changed and the pattern found nothing, the loop
    // would pass without checking anything. The other tests guard their sets in the same way.
    ASSERT_GE(verbs.size(), 7u) << help;
    for (const std::string& verb : verbs) {
        EXPECT_NE(manual.find("*" + verb + "*"), std::string::npos) << "manual lacks verb " << verb;
        EXPECT_NE(docs.find("sorvisp " + verb), std::string::npos) << "docs lack verb " << verb;
        // A line starting "  -o,--out" gives --out; the short form is optional and not captured.
        for (const std::string& option : Matches(Help(verb), R"(\n  (?:-[a-z],)?(--[a-z-]+))")) {
            if (option == "--help") continue;
            EXPECT_NE(manual.find("*" + option + "*"), std::string::npos)
                << "manual lacks " << verb << " " << option;
            // The closing backtick is left out so that an option written with its value, as in
            // `--out FILE`, counts too.
            EXPECT_NE(docs.find("`" + option), std::string::npos)
                << "docs lack " << verb << " " << option;
        }
    }
}

TEST_F(DocManualTest, EveryKnobIsInTheManualAndTheSimulatorsDoc) {
    const std::string manual = Section(Manual(), "SIMULATED CHIP");
    const std::string doc = DocFile{"docs/simulator.md"}.Text();
    const std::set<std::string> knobs = Matches(Help("sim"), R"(\n  ([a-z][a-z0-9_]*) )");
    ASSERT_GE(knobs.size(), 60u);
    for (const std::string& knob : knobs) {
        // An underscore is a word character, so \b keeps a knob such as fail from being found
        // inside fail_read. Knob names hold only letters, digits and underscores, so they need no
        // escaping in the regex.
        EXPECT_TRUE(std::regex_search(manual, std::regex("\\b" + knob + "\\b")))
            << "manual lacks knob " << knob;
        EXPECT_NE(doc.find("`" + knob), std::string::npos) << "docs/simulator.md lacks " << knob;
    }
}

TEST_F(DocManualTest, EveryExitStatusIsInTheHelpTheManualAndTheDocs) {
    const std::string codes =
        DocFile{"cli/exit_codes.h"}.Text() + DocFile{"cli/context/stop_signals.h"}.Text();
    // The constants are read from the source text, so each must keep the form "kExitName = 7;"
    // with a plain decimal number to be seen here.
    const std::set<std::string> statuses = Matches(codes, R"(kExit[A-Za-z]+ = (\d+);)");
    ASSERT_TRUE(statuses.contains("7") && statuses.contains("130") && statuses.contains("143"));
    const std::string help = Help("");
    const std::string manual = Section(Manual(), "EXIT STATUS");
    const std::string doc = DocFile{"docs/using.md"}.Text();
    for (const std::string& s : statuses) {
        // The help lists statuses after a colon or comma, so ", 3 " matches for 3 but ", 130 "
        // does not.
        EXPECT_TRUE(std::regex_search(help, std::regex("[:,] " + s + " ")))
            << "help lacks exit status " << s;
        EXPECT_NE(manual.find("*" + s + "*"), std::string::npos) << "manual lacks " << s;
        EXPECT_NE(doc.find("| " + s + " |"), std::string::npos)
            << "docs/using.md's table lacks " << s;
    }
}

TEST_F(DocManualTest, EveryEnvironmentVariableIsInTheManual) {
    std::string code;
    const std::filesystem::path source(SORV_SOURCE_DIR);
    // A variable read in a folder outside this list is not checked, so a new folder that reads the
    // environment belongs here.
    for (const char* folder : {"cli", "platform", "app", "gfx/linux"}) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(source / folder)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".cpp" || ext == ".h")
                code +=
                    DocFile{std::filesystem::relative(e.path(), source).generic_string()}.Text();
        }
    }
    // The name must be a literal right after the call: getenv("HOME") is found, getenv(name) is
    // not. The re delimiter is needed because the pattern itself holds )", which would end a plain
    // raw string.
    const std::set<std::string> variables = Matches(
        code, R"re((?:PathFromEnv|getenv|XdgToolFolder|kRootVariable\[\] =)\(? ?"([A-Z_]+)")re");
    ASSERT_GE(variables.size(), 8u);
    const std::string manual = Section(Manual(), "ENVIRONMENT");
    for (const std::string& v : variables)
        EXPECT_NE(manual.find("*" + v + "*"), std::string::npos) << "manual lacks " << v;
}

// Every key the settings reader takes, in the manual's SETTINGS with its
// default.
TEST_F(DocManualTest, EverySettingsKeyIsInTheManual) {
    // Any wide literal of two or more letters that starts with a capital is taken for a key, so
    // another such literal in that source would need a manual entry too.
    const std::set<std::string> keys =
        Matches(DocFile{"app/settings.cpp"}.Text(), R"re(L"([A-Z][A-Za-z]+)")re");
    ASSERT_GE(keys.size(), 14u);
    const std::string manual = Section(Manual(), "SETTINGS");
    for (const std::string& key : keys)
        EXPECT_NE(manual.find("*" + key + "*"), std::string::npos) << "manual lacks " << key;
    // Each entry says its default.
    const std::set<std::string> entries = Matches(manual, R"(\n\*([A-Z][A-Za-z]+)\*)");
    // An entry runs from a line that starts with * to the next such line, or to the section's end.
    // After the last one, next is npos, which substr clamps and which then ends the loop.
    for (size_t at = manual.find("\n*"); at != std::string::npos;) {
        const size_t next = manual.find("\n*", at + 1);
        const std::string entry = manual.substr(at, next - at);
        EXPECT_NE(entry.find("Default"), std::string::npos) << entry;
        at = next;
    }
    EXPECT_GE(entries.size(), 8u);
}

// The manual as man shows it: scdoc takes emphasis only around whole
// words, so "*p*_K_" would be printed with its underscores.
TEST_F(DocManualTest, TheManualRendersWithoutMarkupLeft) {
    const std::string command =
        "scdoc < '" + (std::filesystem::path(SORV_SOURCE_DIR) / kManual).string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string roff;
    char buffer[4096];
    // The output is read to its end before pclose, so scdoc can't block on a full pipe. Its errors
    // come the same way, through 2>&1, and are shown if the status isn't 0.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        roff.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << roff;
    std::smatch m;
    // The \fR that ends bold supplies the letter before the underscore: "\fBp\fR_K_ " matches at
    // R_K_. A name such as SORV_LOCK_DIR passes, since a letter follows its second underscore.
    EXPECT_FALSE(std::regex_search(roff, m, std::regex(R"([A-Za-z]_[A-Za-z]+_[^A-Za-z0-9_])")))
        << "markup left in the manual: " << m.str();
    EXPECT_FALSE(std::regex_search(roff, m, std::regex(R"(\\fB\\fR|\\fI\\fR|\*\*)")))
        << "empty emphasis in the manual: " << m.str();
}

}  // namespace
}  // namespace sorv
