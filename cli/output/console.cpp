#include "cli/output/console.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "cli/exit_codes.h"
#include "cli/station/time_left.h"
#include "platform/native_path.h"
#include "platform/program_name.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define SORV_ISATTY _isatty
#define SORV_FILENO _fileno
#else
#include <sys/ioctl.h>
#include <unistd.h>
#define SORV_ISATTY isatty
#define SORV_FILENO fileno
#endif

namespace sorv::cli {
namespace {

constexpr int kBarWidth = 30;

// Line ends made plain; other control characters (a chip's or driver's
// bytes that would move the cursor or clear the screen) shown as \xNN.
std::string Plain(std::wstring_view text) {
    std::string out = DisplayText(text);
    std::string lines;
    lines.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            lines += fmt::format("\\x{:02X}", c);
            continue;
        }
        lines += out[i];
    }
    return lines;
}

// The terminal's width: its window's (stderr's), else COLUMNS, else 80.
size_t TerminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return static_cast<size_t>(columns);
    }
#else
    winsize size{};
    if (ioctl(SORV_FILENO(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    if (const char* columns = std::getenv("COLUMNS")) {
        const long n = std::strtol(columns, nullptr, 10);
        if (n > 0 && n < 10000) return static_cast<size_t>(n);
    }
    return 80;
}

// A line cut to one column less than the terminal, so that it never wraps
// (a line filling the last column wraps on some terminals); never inside a
// UTF-8 sequence.
std::string Fitted(std::string line, size_t columns) {
    const size_t room = columns > 1 ? columns - 1 : 1;
    if (line.size() <= room) return line;
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        --cut;
    line.resize(cut);
    return line;
}

}  // namespace

void Console::Configure(bool quiet, bool verbose, bool json) {
    quiet_ = quiet;
    verbose_ = verbose;
    json_ = json;
    // Lines redrawn in place need a terminal that takes escape sequences:
    // not a dumb one, nor one whose user asked for plain output (NO_COLOR).
    const char* term = std::getenv("TERM");
    const char* noColor = std::getenv("NO_COLOR");
    terminal_ = SORV_ISATTY(SORV_FILENO(stderr)) != 0 && !(term && std::string(term) == "dumb") &&
                !(noColor && *noColor);
}

void Console::Write(std::string_view utf8) {
    ClearBar();
    // A closed or full stdout never stops the work; it only fails the exit.
    if (std::fwrite(utf8.data(), 1, utf8.size(), stdout) != utf8.size() ||
        std::fflush(stdout) != 0) {
        outputFailed_ = true;
    }
}

void Console::Text(std::wstring_view text) {
    if (quiet_ || json_) return;
    pending_ += text;
    const size_t end = pending_.rfind(L'\n');
    if (end == std::wstring::npos) return;
    Write(Plain(std::wstring_view(pending_).substr(0, end + 1)));
    pending_.erase(0, end + 1);
}

void Console::Detail(std::wstring_view text) {
    if (verbose_) Text(text);
}

void Console::Verdict(std::wstring_view text) {
    if (json_) return;
    if (!quiet_) {
        Text(text);
        return;
    }
    ClearBar();
    std::fputs(Plain(text).c_str(), stderr);
}

void Console::Warning(const std::string& text, bool evenWhenQuiet) {
    if (quiet_ && !evenWhenQuiet) return;
    ClearBar();
    std::fprintf(stderr, "%s: warning: %s\n", kCliName, text.c_str());
}

void Console::Note(const std::string& text) {
    ClearBar();
    std::fprintf(stderr, "%s: %s\n", kCliName, text.c_str());
}

void Console::Error(const std::string& text) {
    ClearBar();
    lastError_ = text;
    std::fprintf(stderr, "%s: error: %s\n", kCliName, text.c_str());
}

void Console::Json(const std::string& document) {
    if (!json_ || jsonDone_) return;
    jsonDone_ = true;
    Write(document + "\n");
}

int Console::Finish(int exitCode, const std::string& verb) {
    if (!pending_.empty()) {
        Write(Plain(pending_) + "\n");
        pending_.clear();
    }
    if (json_ && !jsonDone_ && exitCode != 0) {
        nlohmann::json doc = {{"verb", verb.empty() ? nlohmann::json() : nlohmann::json(verb)},
                              {"exitCode", exitCode},
                              {"error", {{"code", 0}, {"text", lastError_}}}};
        Json(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    if (outputFailed_ && exitCode == 0) {
        Error("cannot write to standard output");
        return kExitFile;
    }
    return exitCode;
}

void Console::Progress(uint32_t sent, uint32_t total, double elapsedSeconds) {
    if (quiet_ || json_ || !terminal_ || total == 0) return;
    const uint32_t percent = static_cast<uint32_t>(uint64_t{sent} * 100 / total);
    const int filled = static_cast<int>(uint64_t{sent} * kBarWidth / total);
    // The rate counts from the first byte: the erase before it sends nothing.
    if (sent == 0 || firstBytes_ == 0) {
        firstBytes_ = sent;
        firstByteAt_ = elapsedSeconds;
    }
    const std::string eta = TimeLeftText(total - sent, sent - firstBytes_,
                                         elapsedSeconds - firstByteAt_, predictedPerByte_);
    const std::string bar =
        fmt::format("[{}{}] {:3}%  {}/{} bytes  {} left", std::string(filled, '#'),
                    std::string(kBarWidth - filled, '.'), percent, sent, total, eta);
    fmt::print(stderr, "\r{}\033[K", Fitted(bar, TerminalColumns()));
    std::fflush(stderr);
    barShown_ = true;
}

size_t Console::Columns() const {
    return TerminalColumns();
}

void Console::StationLines(const std::vector<std::string>& lines) {
    if (!Terminal()) return;
    std::string out;
    if (stationLines_ > 0) out = fmt::format("\033[{}F", stationLines_);
    const size_t columns = TerminalColumns();
    for (const std::string& line : lines)
        out += Fitted(line, columns) + "\033[K\n";
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    stationLines_ = lines.size();
}

void Console::EndProgress() {
    ClearBar();
}

void Console::ClearBar() {
    if (!barShown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    barShown_ = false;
}

}  // namespace sorv::cli
