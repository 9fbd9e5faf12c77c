// docs/using.md's JSON table against what the program writes: every field of
// every verb's --json document, at any depth, is named in that verb's row or
// in the text under the table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf8.h"
#include "tests/support/doc_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace sorv {
namespace {

// The words in backticks.
std::set<std::string> Backticked(const std::string& text) {
    std::set<std::string> words;
    // Each span is one entry, so "`a` and `b.c`" gives a and b.c, never c alone. Spans pair up
    // from left to right, so an odd backtick would shift the pairs after it.
    const std::regex r("`([^`]+)`");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), r); it != std::sregex_iterator();
         ++it)
        words.insert((*it)[1]);
    return words;
}

// Every object key of the document, at any depth; not those of what the
// document holds as another file has it (the manifest, the settings' keys).
void Keys(const nlohmann::json& node, std::set<std::string>& keys) {
    if (node.is_object()) {
        for (const auto& [key, value] : node.items()) {
            keys.insert(key);
            // The key itself is already in the set, so it still has to be documented; only what
            // lies under it is left out. {"keys": {"A": 1}} gives just keys, while {"keys":
            // [{"id": 1}]} gives keys and id.
            const bool asItIs = key == "manifest" || (key == "keys" && value.is_object());
            if (!asItIs) Keys(value, keys);
        }
    } else if (node.is_array()) {
        for (const auto& value : node)
            Keys(value, keys);
    }
}

struct JsonSection {
    std::map<std::string, std::set<std::string>> rows;  // a row's fields by its first cell
    std::set<std::string> shared;                       // the text around the table
};

JsonSection ReadSection() {
    const std::string doc = DocFile{"docs/using.md"}.Text();
    const size_t at = doc.find("\n## JSON output\n");
    // The search starts at at + 1 so that it doesn't find this section's own heading. "### "
    // headings stay inside, as the pattern wants a space after two marks. If no heading follows,
    // the count is huge and substr stops at the end of the text. A missing JSON heading makes
    // substr throw std::out_of_range.
    const std::string section = doc.substr(at, doc.find("\n## ", at + 1) - at);
    JsonSection s;
    std::string around;
    // A row counts only if its first cell is a single backticked span. The table's header and rule
    // lines don't match, so they join the text around it.
    const std::regex row(R"(^\| `([^`|]+)` \| (.*)\|$)");
    size_t from = 0;
    while (from < section.size()) {
        const size_t end = section.find('\n', from);
        const std::string line = section.substr(from, end - from);
        std::smatch m;
        if (std::regex_match(line, m, row))
            s.rows[m[1]] = Backticked(m[2]);
        else
            around += line + "\n";
        // A last line without a newline leaves end at npos; setting from to the section's size
        // ends the loop, where end + 1 would wrap to 0 and start again.
        from = end == std::string::npos ? section.size() : end + 1;
    }
    s.shared = Backticked(around);
    return s;
}

// Members are built before the constructor's body, so the table is read before the environment
// changes. The destructor's body puts the environment back before dir_ goes away.
class DocJsonTest : public testing::Test {
  protected:
    // The user's folders are the test's own while it runs; the suite's
    // other tests find them as they were.
    DocJsonTest() {
        for (const char* name : kUserFolders) {
            const char* value = std::getenv(name);
            // The value is copied, as getenv's pointer may not survive a later change of the
            // environment. This has to come before SetUserFolders, or the test's own folders would
            // be saved.
            before_.emplace_back(
                name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        test::SetUserFolders(dir_.Folder());
    }
    ~DocJsonTest() override {
        for (const auto& [name, value] : before_) {
            // An empty optional means the variable was not set, which differs from set but empty,
            // so it is removed again and not set to "".
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }

    // Runs the command with --json; its document's fields that neither the
    // row nor the text around the table names.
    std::set<std::string> Undocumented(const std::string& rowName, std::vector<std::string> args,
                                       int exitCode = 0) {
        args.push_back("--json");
        const test::ProgramResult r = test::RunSorvisp(args, dir_.Folder());
        EXPECT_EQ(r.exitCode, exitCode) << rowName << ": " << r.err;
        // With exceptions off, bad output gives a discarded value, reported on the next line. Keys
        // finds nothing in such a value, so the returned set is then empty and doesn't show the
        // failure by itself.
        const auto doc = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << rowName << ": " << r.out << r.err;
        const auto row = section_.rows.find(rowName);
        // ASSERT can't be used in a function that returns a value, so the code goes on without a
        // row, and inRow tests for end() before it reads the iterator.
        EXPECT_TRUE(row != section_.rows.end())
            << "docs/using.md's JSON table has no row " << rowName;
        std::set<std::string> keys;
        Keys(doc, keys);
        std::set<std::string> missing;
        for (const std::string& key : keys) {
            const bool inRow = row != section_.rows.end() && row->second.contains(key);
            if (!inRow && !section_.shared.contains(key)) missing.insert(key);
        }
        return missing;
    }
    void Shell(const std::string& command) {
        const std::string line = "cd '" + ToUtf8(dir_.Folder()) + "' && " + command;
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }

    // A variable that SetUserFolders changes but this list lacks would stay changed for later
    // tests in the same process.
    static constexpr const char* kUserFolders[] = {"SORV_LOCK_DIR", "XDG_DATA_HOME",
                                                   "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
    std::vector<std::pair<const char*, std::optional<std::string>>> before_;
    test::TempDir dir_;
    JsonSection section_ = ReadSection();
};

TEST_F(DocJsonTest, EveryFieldAVerbWritesIsInItsRow) {
    const std::string fast = test::kFast;
    const std::vector<std::string> config = {"--config", "s/Config.ini"};
    const auto with = [&](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // This has to run first: it checks the sample row and also writes the s/ files that the cases
    // below read.
    ASSERT_TRUE(Undocumented("sample", {"sample", "--out", "s"}).empty());
    // The public key goes into a folder of its own, which --keys takes; the secret key is for
    // --sign-key. -W makes a key without a password, so nothing waits for input.
    Shell("mkdir -p keys && minisign -G -W -p keys/k.pub -s k.key >/dev/null");
    // The order matters: package create writes p.zip before the cases that sign, show, verify or
    // install it. A row recurs because other options or a failing run can write other fields, and
    // a case with a nonzero status must still print a JSON document.
    const struct {
        std::string row;
        std::vector<std::string> args;
        int exitCode = 0;
    } cases[] = {
        {"scan", {"scan", "--sim", fast}},
        {"scan", {"scan", "--vendor", "nvidia"}, 3},
        {"scan --all", {"scan", "--all", "--sim", fast + ",after=payload:40%"}},
        {"info", {"info", "--sim", fast, "--fw", "s/SorvISP_fw.bin"}},
        {"info", {"info", "--sim", fast + ",after=payload:40%"}},
        {"check", {"check", "s/SorvISP_fw.bin", "s/SorvISP_driver.bin", "s/Config.ini"}, 4},
        {"linkcheck", {"linkcheck", "--sim", fast, "--reads", "20"}},
        {"linkcheck", with({"linkcheck", "--sim", fast, "--reads", "20"}, config)},
        {"linkcheck", {"linkcheck", "--all", "--sim", fast, "--reads", "20"}},
        {"update", with({"update", "--sim", fast, "--linkcheck"}, config)},
        {"update", with({"update", "--sim", fast + ",stuck=0x50D:0xF8"}, config), 1},
        {"update", with({"update", "--sim", fast, "--fw", "missing.bin"}, config), 4},
        {"update", with({"update", "--sim", "irom," + fast + ",fw=3.0.0"}, config)},
        {"linkcheck", {"linkcheck", "--sim", fast + ",fail_read=0%10", "--reads", "20"}, 3},
        {"package",
         {"package", "create", "p.zip", "--fw", "s/SorvISP_fw.bin", "--driver",
          "s/SorvISP_driver.bin", "--name", "R", "--chip", "Sorv_5100", "--irom", "--sign-key",
          "k.key"}},
        {"package", {"package", "sign", "p.zip", "--sign-key", "k.key", "--out", "q.zip"}},
        {"package", {"package", "show", "p.zip"}},
        {"package", {"package", "verify", "p.zip", "--keys", "keys"}},
        {"update",
         {"update", "--package", "p.zip", "--keys", "keys", "--allow-older", "--sim",
          fast + ",fw=3.0.0"}},
        {"update --all", with({"update", "--all", "--sim", fast, "--linkcheck"}, config)},
        {"update --all",
         {"update", "--all", "--package", "p.zip", "--keys", "keys", "--allow-older", "--sim",
          fast + ",fw=3.0.0"}},
        {"history", {"history"}},
        {"diagnose", with({"diagnose", "--sim", fast}, config)},
    };
    for (const auto& c : cases) {
        const std::set<std::string> missing = Undocumented(c.row, c.args, c.exitCode);
        std::string list;
        for (const std::string& key : missing)
            list += " " + key;
        EXPECT_TRUE(missing.empty())
            << "docs/using.md's JSON table lacks, for `" << c.row << "`:" << list;
    }
}

}  // namespace
}  // namespace sorv
