#include "cli/usage_errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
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

// A word longer than this is shown by its start and its length.
constexpr size_t kShownWordMax = 120;

std::string ValueNameOf(const std::string& option, const std::string& verb) {
    for (const ValueName& v : kValueNames) {
        if (option == v.option && (v.verb == nullptr || verb == v.verb)) return v.name;
    }
    for (const ValueName& v : kPackageValueNames) {
        if (option == v.option) return v.name;
    }
    return "VALUE";
}

const CLI::App* VerbApp(const CLI::App& app, const std::string& verb) {
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == verb) return sub;
    }
    return &app;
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
            verb.empty() ? std::string(kCliName) : verb, ShownWord(word));
    }
    const std::string name = word.substr(0, word.find('='));
    const std::vector<std::string> others = VerbsWith(app, name);
    if (!others.empty()) {
        return fmt::format("{} is not an option of{}; {} take{} it", ShownWord(name), where,
                           Joined(others), others.size() == 1 ? "s" : "");
    }
    return fmt::format("unknown option {} ('{} help{}' lists the options)", ShownWord(name),
                       kCliName, where);
}

// "--port PORT (Port to drive instead of the settings')": what to type.
std::string ValueHint(const CLI::Option& option, const std::string& name, const std::string& verb) {
    // The description's first clause says what the value is.
    std::string description = option.get_description();
    description = description.substr(0, description.find_first_of(";:("));
    while (description.ends_with(" "))
        description.pop_back();
    return fmt::format("{} {}{}", name, ValueNameOf(name, verb),
                       description.empty() ? "" : " (" + description + ")");
}

// "ACTION (create, sign, show or verify)": what an argument is.
std::string Described(const CLI::Option& option, const std::string& name, const std::string& verb) {
    const std::string hint = ValueHint(option, name, verb);
    return hint.substr(name.size() + 1);
}

// As the parser tells words apart: "-" alone and a negative number are
// values, "--" ends the options.
bool LooksLikeOption(const std::string& word) {
    if (word.size() < 2 || word[0] != '-') return false;
    return word[1] == '-' || word[1] < '0' || word[1] > '9';
}

std::string LongName(const CLI::Option& option, const std::string& typed) {
    const std::vector<std::string>& names = option.get_lnames();
    return names.empty() ? typed : "--" + names.front();
}

// The length of the valid UTF-8 sequence at `at`, 0 if there is none.
size_t Utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    uint32_t code = lead & (0x3Fu >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < min || code > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

std::string ShownWord(std::string_view word) {
    std::string out;
    const std::string_view shown = word.substr(0, std::min(word.size(), kShownWordMax));
    for (size_t at = 0; at < shown.size();) {
        const auto c = static_cast<unsigned char>(shown[at]);
        if (c >= 0x20 && c < 0x7F) {
            out += shown[at++];
            continue;
        }
        const size_t length = c >= 0x80 ? Utf8Length(word, at) : 0;
        if (length > 0) {
            out += word.substr(at, length);
            at += length;
            continue;
        }
        out += fmt::format("\\x{:02X}", c);
        ++at;
    }
    if (word.size() > shown.size()) out += fmt::format("[... {} characters in all]", word.size());
    return out;
}

std::string ReadVerbWords(const CLI::App& app, const std::vector<std::string>& args,
                          std::vector<std::string>& canonical) {
    const std::string verb = args.empty() ? "" : args.front();
    const CLI::App& sub = *VerbApp(app, verb);
    const auto positionals =
        sub.get_options([](const CLI::Option* o) { return !o->nonpositional(); });
    canonical = {verb};
    std::vector<std::string> free;
    std::map<const CLI::Option*, int> given;
    std::vector<std::pair<const CLI::Option*, std::string>> order;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (optionsEnded || !LooksLikeOption(word)) {
            if (positionals.empty()) return Unexpected(app, verb, word);
            free.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (!word.starts_with("--") && word.size() > 2) {
            // Switches run together: -qv.
            for (const char c : word.substr(1)) {
                const CLI::Option* o = sub.get_option_no_throw(std::string{'-', c});
                if (o == nullptr || o->get_expected_max() != 0) return Unexpected(app, verb, word);
                canonical.push_back(std::string{'-', c});
            }
            continue;
        }
        const size_t equals = word.starts_with("--") ? word.find('=') : std::string::npos;
        const std::string name = word.substr(0, equals);
        const CLI::Option* option = sub.get_option_no_throw(name);
        if (option == nullptr || !option->nonpositional()) return Unexpected(app, verb, word);
        std::optional<std::string> value;
        if (equals != std::string::npos) value = word.substr(equals + 1);
        if (option->get_expected_max() == 0) {
            if (value) return fmt::format("{} is a switch: it takes no value", ShownWord(name));
            canonical.push_back(LongName(*option, name));
            continue;
        }
        if (!value && i + 1 < args.size() && !LooksLikeOption(args[i + 1])) value = args[++i];
        if (!value)
            return fmt::format("{} needs a value: {}", name, ValueHint(*option, name, verb));
        const std::string longName = LongName(*option, name);
        for (;;) {
            // An empty value would mean the default, or swallow the next word.
            if (value->empty()) {
                return fmt::format("{} is given an empty value; type {}, or leave {} out", name,
                                   ValueHint(*option, name, verb), name);
            }
            canonical.push_back(longName + "=" + *value);
            if (given[option]++ == 0) order.emplace_back(option, name);
            // A list option takes the words after it up to the next option.
            if (option->get_expected_max() <= 1 || equals != std::string::npos ||
                i + 1 >= args.size() || LooksLikeOption(args[i + 1]))
                break;
            value = args[++i];
        }
    }
    for (const auto& [option, name] : order) {
        const int times = given[option];
        if (times > 1 && option->get_expected_max() == 1)
            return fmt::format("{} is given {} times; give it once", name, times);
    }
    // The words that are no option's value, as the verb's arguments: each
    // named, in the tool's words, when one is missing, too many or not one
    // the argument takes.
    size_t next = 0;
    std::vector<std::string> positionalNames;
    for (const CLI::Option* p : positionals)
        positionalNames.push_back(ValueNameOf(p->get_name(), verb));
    for (const CLI::Option* p : positionals) {
        const std::string name = p->get_name();
        const int max = p->get_expected_max();
        const size_t takes = max < 0 || max >= 1 << 20 ? free.size() : static_cast<size_t>(max);
        size_t taken = 0;
        for (; taken < takes && next < free.size(); ++taken, ++next) {
            // The parser's own check, asked yes or no: its text is not shown.
            auto* option = const_cast<CLI::Option*>(p);
            for (int k = 0;; ++k) {
                const CLI::Validator* check = nullptr;
                try {
                    check = option->get_validator(k);
                } catch (const CLI::OptionNotFound&) {
                    break;
                }
                std::string word = free[next];
                if (!(*check)(word).empty())
                    return fmt::format("{}: '{}' is not a valid {}", verb, ShownWord(free[next]),
                                       Described(*p, name, verb));
            }
        }
        if (taken == 0 && p->get_required())
            return fmt::format("{} needs its {} argument: {}", verb, ValueNameOf(name, verb),
                               Described(*p, name, verb));
    }
    if (next < free.size() && !positionals.empty())
        return fmt::format("{} takes no more arguments than {}: '{}' is one too many", verb,
                           Joined(std::vector<std::string>(positionalNames)),
                           ShownWord(free[next]));
    if (!free.empty()) {
        // The parser takes a "--" right after a list option's values as
        // their end: a second one then ends the options.
        const CLI::Option* last =
            canonical.size() > 1
                ? sub.get_option_no_throw(canonical.back().substr(0, canonical.back().find('=')))
                : nullptr;
        if (last != nullptr && last->get_expected_max() > 1) canonical.push_back("--");
        canonical.push_back("--");
        canonical.insert(canonical.end(), free.begin(), free.end());
    }
    return "";
}

std::string UnknownProgramOption(const CLI::App& app, const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (!LooksLikeOption(word)) continue;
        const std::string name = word.substr(0, word.find('='));
        if (app.get_option_no_throw(name) != nullptr || !VerbsWith(app, name).empty()) continue;
        // Switches run together are each a verb's.
        const bool run =
            !name.starts_with("--") && std::ranges::all_of(name.substr(1), [&](char c) {
                return !VerbsWith(app, std::string{'-', c}).empty();
            });
        if (!run) return Unexpected(app, "", word);
    }
    return "";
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
