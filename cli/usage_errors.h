#pragma once
// The command line's parse errors in the tool's own words.
#include <CLI/CLI.hpp>

#include <string>

namespace sorv::cli {

// What was wrong and what to type instead, for an error of the parser on
// verb's arguments ("" before any verb).
std::string UsageErrorText(const CLI::App& app, const std::string& verb,
                           const CLI::ParseError& error);

// Gives every option that takes a value the name of its value (FILE, N,
// ...) in place of the parser's type labels, so that help reads as the
// manual does.
void NameOptionValues(CLI::App& app);

}  // namespace sorv::cli
