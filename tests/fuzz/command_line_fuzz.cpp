// Fuzzes the command line as the program reads it: the input's bytes split
// at NUL into the arguments after the program's name, read by the same
// definitions and code as sorvisp's main. No input may crash or hang it,
// and every usage error is the tool's own text, its words escaped, said by
// our reading of the words and never by the parser's general failure.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "platform/program_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sorv::cli;
    std::vector<std::string> args;
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size > 0) args.push_back(word);
    CLI::App app{"fuzz", sorv::kCliName};
    VerbOptions options;
    DefineCommandLine(app, options);
    const CommandLine line = ReadCommandLine(app, options, args);
    for (const char c : line.error) {
        // What the user typed is shown escaped, never raw.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
    // Never the parser's own wording, but for words the user typed.
    for (const char* parser : {"required but received", "not expected", "Could not convert",
                               "is not an allowed value", "Should be true/false"}) {
        const auto typed = [&](const std::string& arg) {
            return arg.find(parser) != std::string::npos;
        };
        if (line.error.find(parser) != std::string::npos &&
            std::none_of(args.begin(), args.end(), typed))
            std::abort();
    }
    if (line.done && line.printed.empty()) std::abort();
    // Every refusal is said by our own reading of the words or our own
    // check, never left to the parser's general failure.
    if (line.parserDisagreed) std::abort();
    return 0;
}
