#pragma once
// The command line's words read against the options each verb defines, and
// what was wrong with them in the tool's own words.
#include <CLI/CLI.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace sorv::cli {

// Reads a verb's words (verb first) as its options. On success returns ""
// and `canonical` holds the words as the parser takes them without a doubt:
// each value joined to its option by '=', positional words after "--". Else
// the first thing wrong: what it was and what to type instead.
std::string ReadVerbWords(const CLI::App& app, const std::vector<std::string>& args,
                          std::vector<std::string>& canonical);

// An option given before any verb that no verb and not the program takes:
// its text, or "" when every word is known.
std::string UnknownProgramOption(const CLI::App& app, const std::vector<std::string>& words);

// A command-line word as a message shows it: bytes that are not UTF-8 and
// control characters as \xNN, a very long word cut short with its length.
std::string ShownWord(std::string_view word);

// Gives every option that takes a value the name of its value (FILE, N,
// ...) in place of the parser's type labels, so that help reads as the
// manual does.
void NameOptionValues(CLI::App& app);

}  // namespace sorv::cli
