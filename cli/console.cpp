/*
 * Sends a run's results to stdout and its warnings, errors and progress to stderr. Text gathers in
 * pending_ until a line is whole, then passes through Plain and Write, while a JSON document goes
 * straight to Write. Configure sets the modes the other methods test, so it has to run before
 * them. Finish comes last: it writes what is still held, supplies a missing JSON error document
 * and lets a failed write change the exit code.
 */
#include "cli/console.h"

#include <fmt/format.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/exit_codes.h"
#include "platform/native_path.h"

#ifdef _WIN32
#include <io.h>
#define SORV_ISATTY _isatty
#define SORV_FILENO _fileno
#else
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
        // A carriage return is dropped only before a line feed; a lone one falls through and
        // becomes \x0D, as it would move the cursor.
        if (c == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole; the unsigned cast
        // above stops them from comparing as negative.
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            lines += fmt::format("\\x{:02X}", c);
            continue;
        }
        lines += out[i];
    }
    return lines;
}

}  // namespace

void Console::Configure(bool quiet, bool verbose, bool json) {
    quiet_ = quiet;
    verbose_ = verbose;
    json_ = json;
    terminal_ = SORV_ISATTY(SORV_FILENO(stderr)) != 0;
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
    // With "ab" held and "c\nd" added, "abc\n" goes out and "d" stays held.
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
    // Text would drop the verdict in quiet mode, so it goes to stderr instead.
    ClearBar();
    std::fputs(Plain(text).c_str(), stderr);
}

void Console::Warning(const std::string& text, bool evenWhenQuiet) {
    if (quiet_ && !evenWhenQuiet) return;
    ClearBar();
    std::fprintf(stderr, "sorvisp: warning: %s\n", text.c_str());
}

void Console::Error(const std::string& text) {
    ClearBar();
    lastError_ = text;
    std::fprintf(stderr, "sorvisp: error: %s\n", text.c_str());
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
        // Error text may hold invalid UTF-8, on which dump would throw by default; replace
        // substitutes the bad bytes.
        Json(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // A run that already failed keeps its own exit code.
    if (outputFailed_ && exitCode == 0) {
        Error("cannot write to standard output");
        return kExitFile;
    }
    return exitCode;
}

void Console::Progress(uint32_t sent, uint32_t total, double elapsedSeconds) {
    if (quiet_ || json_ || !terminal_ || total == 0) return;
    // The product needs 64 bits: sent * 100 passes 32 bits from about 43 million bytes on.
    const uint32_t percent = static_cast<uint32_t>(uint64_t{sent} * 100 / total);
    const int filled = static_cast<int>(uint64_t{sent} * kBarWidth / total);
    // The rate counts from the first byte: the erase before it sends nothing.
    if (sent == 0 || firstBytes_ == 0) {
        firstBytes_ = sent;
        firstByteAt_ = elapsedSeconds;
    }
    std::string eta = "--:--";
    const double sending = elapsedSeconds - firstByteAt_;
    if (sent > firstBytes_ && sending > 0.5) {
        // With 100 bytes at the first mark, 300 sent of 1100 and 4 seconds since, 4 * 800 / 200
        // leaves 16 seconds, shown as 0:16.
        const auto left = static_cast<long>(sending * (total - sent) / (sent - firstBytes_));
        eta = fmt::format("{}:{:02}", left / 60, left % 60);
    }
    fmt::print(stderr, "\r[{}{}] {:3}%  {}/{} bytes  {} left\033[K", std::string(filled, '#'),
               std::string(kBarWidth - filled, '.'), percent, sent, total, eta);
    std::fflush(stderr);
    barShown_ = true;
}

void Console::StationLines(const std::vector<std::string>& lines) {
    if (!Terminal()) return;
    std::string out;
    // Moves the cursor up over the block drawn last time, so the new lines overwrite it.
    if (stationLines_ > 0) out = fmt::format("\033[{}F", stationLines_);
    for (const std::string& line : lines)
        out += line + "\033[K\n";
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
