// The command examples of the README, docs/ and the manual, run as a reader
// would type them: each block in a new folder, with a new user's home.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/native_path.h"
#include "platform/path.h"
#include "tests/support/doc_files.h"
#include "tests/support/shell_session.h"
#include "tests/support/temp_dir.h"

namespace sorv {
namespace {

struct Command {
    std::string line;
    int exitCode = 0;
    std::vector<std::string> shows;  // lines its output holds, in order
};

struct Example {
    std::string where;  // file:line
    std::vector<Command> commands;
    // Run in a folder holding the fleet playbook, as its text says.
    bool playbook = false;
};

// Marks of an example that cannot run here: a Markdown block's info string
// (the text before it says why), or the manual's sentence before it.
bool MarkedNotRun(const std::string& text, bool manual) {
    for (const char* m : {"hardware", "root", "windows"}) {
        if (!manual && text.find(m) != std::string::npos) return true;
    }
    for (const char* m : {"on hardware", "as root", "on Windows"}) {
        if (manual && text.find(m) != std::string::npos) return true;
    }
    return false;
}

bool NamesTheTool(const std::string& line) {
    static const std::regex tool(R"(^\s*(\$ )?(sudo )?(sorvisp|sorvisp-cli\.exe|SorvISP\.exe)\b)");
    return std::regex_search(line, tool);
}

// A console block: "$ command  # exit N" lines, each followed by lines of
// what it shows.
Example ReadConsole(const std::string& where, const std::vector<std::string>& body) {
    static const std::regex exitNote(R"(\s+# exit (\d+)\s*$)");
    Example e{where, {}};
    for (const std::string& line : body) {
        if (line.starts_with("$ ")) {
            Command c;
            c.line = line.substr(2);
            std::smatch m;
            if (std::regex_search(c.line, m, exitNote)) {
                c.exitCode = std::stoi(m[1]);
                c.line = c.line.substr(0, m.position(0));
            }
            e.commands.push_back(c);
        } else if (!e.commands.empty() && !line.empty()) {
            e.commands.back().shows.push_back(line);
        }
    }
    return e;
}

// Every fenced block of a document. Markdown marks a block with its info
// string; the manual, whose blocks take none, in the sentence before it.
std::vector<Example> Examples(const DocFile& doc, std::vector<std::string>& unmarked) {
    std::vector<Example> examples;
    const std::vector<std::string> lines = doc.Lines();
    std::string before;     // the last paragraph
    std::string paragraph;  // the one being read
    for (size_t i = 0; i < lines.size(); ++i) {
        // The manual indents its blocks with a tab.
        const std::string& line = lines[i];
        const std::string trimmed =
            line.substr(std::min(line.find_first_not_of('\t'), line.size()));
        if (!trimmed.starts_with("```")) {
            // The paragraph before a block: the manual's mark is there.
            if (!trimmed.empty()) {
                paragraph += " " + trimmed;
            } else if (!paragraph.empty()) {
                before = paragraph;
                paragraph.clear();
            }
            continue;
        }
        const std::string info = trimmed.substr(3);
        const std::string where = doc.name + ":" + std::to_string(i + 1);
        std::vector<std::string> body;
        for (++i; i < lines.size(); ++i) {
            std::string b = lines[i];
            if (doc.manual && b.starts_with("\t")) b.erase(0, 1);
            if (b.starts_with("```")) break;
            body.push_back(b);
        }
        const bool console = doc.manual || info.starts_with("console");
        const bool tool = std::ranges::any_of(body, NamesTheTool);
        // A synopsis shows the forms of a command, not one to run.
        if (info == "synopsis") continue;
        if (!console) {
            if (tool) unmarked.push_back(where + " (a block naming the tool that is not console)");
            continue;
        }
        if (MarkedNotRun(doc.manual ? before : info, doc.manual)) continue;
        examples.push_back(ReadConsole(where, body));
        examples.back().playbook = info == "console playbook";
    }
    return examples;
}

// Times and durations differ from run to run.
std::string Masked(std::string line) {
    static const std::regex stamp(R"(\[\d\d:\d\d:\d\d\.\d\d\d\])");
    static const std::regex ms(R"(\b\d+ ms\b)");
    static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})");
    line = std::regex_replace(line, stamp, "[TIME]");
    line = std::regex_replace(line, ms, "N ms");
    line = std::regex_replace(line, iso, "DATE");
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// A shown line, with "..." standing for any text.
std::regex Pattern(const std::string& shown) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string out;
    const std::string masked = Masked(shown);
    size_t at = 0;
    for (size_t dots; (dots = masked.find("...", at)) != std::string::npos; at = dots + 3)
        out += std::regex_replace(masked.substr(at, dots - at), special, R"(\$&)") + ".*";
    out += std::regex_replace(masked.substr(at), special, R"(\$&)");
    return std::regex("^" + out + "$");
}

TEST(DocExamplesTest, EveryExampleRunsAndShowsWhatTheTextShows) {
    std::vector<std::string> unmarked;
    size_t ran = 0;
    for (const DocFile& doc : DocFiles()) {
        for (const Example& e : Examples(doc, unmarked)) {
            test::TempDir dir;
            const std::filesystem::path folder = FsPath(dir.Folder());
            if (e.playbook) {
                std::filesystem::copy_file(std::filesystem::path(SORV_SOURCE_DIR) / "packaging" /
                                               "ansible" / "sorvisp-update.yml",
                                           folder / "sorvisp-update.yml");
            }
            for (const Command& c : e.commands) {
                const test::ShellOutcome o = test::RunShell(c.line, folder);
                std::vector<std::string> lines = o.Lines();
                for (std::string& l : lines)
                    l = Masked(l);
                const std::string& all = o.output;
                EXPECT_EQ(o.exitCode, c.exitCode) << e.where << ": " << c.line << "\n" << all;
                size_t at = 0;
                for (const std::string& shown : c.shows) {
                    if (shown == "...") continue;
                    const std::regex p = Pattern(shown);
                    while (at < lines.size() && !std::regex_match(lines[at], p))
                        ++at;
                    EXPECT_LT(at, lines.size())
                        << e.where << ": " << c.line << "\ndoes not show (in this order): " << shown
                        << "\nit showed:\n"
                        << all;
                    if (at == lines.size()) break;
                    ++at;
                }
                ++ran;
            }
        }
    }
    EXPECT_TRUE(unmarked.empty()) << "examples neither run nor marked:\n"
                                  << testing::PrintToString(unmarked);
    EXPECT_GT(ran, 20u);
}

}  // namespace
}  // namespace sorv
