#include "cli/usage_errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <regex>
#include <string_view>
#include <vector>

#include "platform/program_name.h"

namespace sorv::cli {
namespace {

// The value each option takes, as help and the manual name it.
struct ValueName {
    const char* option;
    const char* verb;  // nullptr: in every verb
    const char* name;
};
constexpr ValueName kValueNames[] = {
    {"--config", nullptr, "FILE"},       {"--vendor", nullptr, "NAME"},
    {"--sim", nullptr, "KNOBS"},         {"--probe", nullptr, "branch|ddc"},
    {"--port", nullptr, "PORT"},         {"--trace", nullptr, "FILE"},
    {"--replay", nullptr, "TRACE"},      {"--log", nullptr, "FILE"},
    {"--driver", nullptr, "FILE"},       {"--fw", nullptr, "FILE"},
    {"--history", nullptr, "FILE"},      {"--jobs", nullptr, "N"},
    {"--events", nullptr, "FILE|-"},     {"--reads", nullptr, "N"},
    {"--out", "sample", "DIR"},          {"--out", nullptr, "FILE"},
    {"--version", "sample", "X.Y.Z"},    {"--fw-size", nullptr, "BYTES"},
    {"--driver-size", nullptr, "BYTES"}, {"--last", nullptr, "N"},
    {"files", nullptr, "FILE..."},
};
// Firmware packages' options: update's and the package verb's.
constexpr ValueName kPackageValueNames[] = {
    {"--package", nullptr, "FILE"},  {"--keys", nullptr, "DIR"},
    {"--notes", nullptr, "FILE"},    {"--name", nullptr, "NAME"},
    {"--chip", nullptr, "CHIP"},     {"--oldest", nullptr, "X.Y.Z"},
    {"--newest", nullptr, "X.Y.Z"},  {"--sign-key", nullptr, "KEY"},
    {"--signature", nullptr, "SIG"}, {"--trusted-comment", nullptr, "TEXT"},
    {"action", nullptr, "ACTION"},   {"file", nullptr, "FILE"},
};

std::string ValueNameOf(const std::string& option, const std::string& verb) {
    for (const ValueName& v : kValueNames) {
        if (option == v.option && (v.verb == nullptr || verb == v.verb)) return v.name;
    }
    for (const ValueName& v : kPackageValueNames) {
        if (option == v.option) return v.name;
    }
    return "VALUE";
}

const CLI::Option* OptionOf(const CLI::App& app, const std::string& verb, const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == verb) return sub->get_option_no_throw(name);
    }
    return app.get_option_no_throw(name);
}

// The verbs that do take an option, for one given to another verb.
std::vector<std::string> VerbsWith(const CLI::App& app, const std::string& name) {
    std::vector<std::string> verbs;
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_option_no_throw(name) != nullptr) verbs.push_back(sub->get_name());
    }
    return verbs;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : ", ") + w;
    return out;
}

// One word the verb does not take.
std::string Unexpected(const CLI::App& app, const std::string& verb, const std::string& word) {
    const std::string where = verb.empty() ? "" : " " + verb;
    if (!word.starts_with("-")) {
        return fmt::format(
            "{} takes no argument '{}' (an option's value goes right after it: "
            "--NAME VALUE)",
            verb.empty() ? std::string(kCliName) : verb, word);
    }
    const std::string name = word.substr(0, word.find('='));
    const std::vector<std::string> others = VerbsWith(app, name);
    if (!others.empty()) {
        return fmt::format("{} is not an option of{}; {} take{} it", name, where, Joined(others),
                           others.size() == 1 ? "s" : "");
    }
    return fmt::format("unknown option {} ('{} help{}' lists the options)", name, kCliName, where);
}

}  // namespace

std::string UsageErrorText(const CLI::App& app, const std::string& verb,
                           const CLI::ParseError& error) {
    const std::string what = error.what();
    std::smatch m;
    const auto is = [&](const char* pattern) {
        return std::regex_match(what, m, std::regex(pattern));
    };
    if (is("(\\S+): At Most 1 required but received ([0-9]+)")) {
        return fmt::format("{} is given {} times; give it once", m.str(1), m.str(2));
    }
    if (is("(\\S+): [0-9]+ required \\S+ missing") ||
        is("Expected (?:exactly|at least) [0-9]+ arguments to (\\S+), got 0") ||
        is("(\\S+): At least [0-9]+ required but received 0")) {
        const std::string name = m.str(1);
        const CLI::Option* option = OptionOf(app, verb, name);
        // The description's first clause says what the value is.
        std::string description = option != nullptr ? option->get_description() : "";
        description = description.substr(0, description.find_first_of(";:("));
        while (description.ends_with(" "))
            description.pop_back();
        return fmt::format("{0} needs a value: {0} {1}{2}", name, ValueNameOf(name, verb),
                           description.empty() ? "" : " (" + description + ")");
    }
    if (is("(\\S+) was given a disallowed flag override") ||
        is("(\\S+): too many inputs for a flag") ||
        is("(\\S+): Should be true/false or a number")) {
        return fmt::format("{} is a switch: it takes no value", m.str(1));
    }
    if (is("(\\S+): Value (\\S+) not in range (\\S+) to (\\S+)")) {
        return fmt::format("{}: {} is out of range: give {} to {}", m.str(1), m.str(2), m.str(3),
                           m.str(4));
    }
    if (is("Could not convert: (\\S+) = (.*)") ||
        is("The value (.*) is not an allowed value for (\\S+)")) {
        const bool nameFirst = what.starts_with("Could");
        return fmt::format("{}: '{}' cannot be used ('{} help{}' says what it takes)",
                           nameFirst ? m.str(1) : m.str(2), nameFirst ? m.str(2) : m.str(1),
                           kCliName, verb.empty() ? "" : " " + verb);
    }
    if (is("The following arguments? (?:was|were) not expected: (.*)")) {
        // The parser saw the words in reverse and lists them so; the first
        // one the user typed is what to mend.
        std::vector<std::string> words;
        const std::string list = m.str(1);
        for (size_t at = 0; at < list.size();) {
            const size_t end = std::min(list.find(' ', at), list.size());
            words.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        // An option the verb does not take explains the value after it.
        const bool option =
            std::ranges::any_of(words, [](const std::string& w) { return w.starts_with("-"); });
        std::vector<std::string> texts;
        for (const std::string& word : words) {
            if (option && !word.starts_with("-")) continue;
            const std::string text = Unexpected(app, verb, word);
            if (std::ranges::find(texts, text) == texts.end()) texts.push_back(text);
        }
        std::string out;
        for (const std::string& text : texts)
            out += (out.empty() ? "" : "; ") + text;
        return out;
    }
    if (is("(\\S+) is required")) return fmt::format("{} is needed", m.str(1));
    return what;
}

void NameOptionValues(CLI::App& app) {
    for (CLI::App* verb : app.get_subcommands({})) {
        for (CLI::Option* option : verb->get_options()) {
            if (option->get_expected_max() == 0) continue;  // a switch
            option->type_name(ValueNameOf(option->get_name(), verb->get_name()));
        }
    }
}

}  // namespace sorv::cli
