/*
 * Carries file names between the system's form and wide text so that they survive the round trip.
 * On Linux PathFromArg stores undecodable bytes as lone surrogates; ForEachRun finds them again
 * for NativePathBytes, which restores them, and for DisplayText, which spells them out.
 */
#include "platform/native_path.h"

#include <cstdint>
#include <cstdlib>

#include "platform/utf8.h"

namespace sorv {
namespace {

constexpr uint32_t kKeptByteBase = 0xDC00;
constexpr uint32_t kFirstKeptByte = 0x80;

bool IsKeptByte(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
    // With a 2-byte wchar_t this range holds second halves of ordinary surrogate pairs, so nothing
    // counts as kept there.
    return sizeof(wchar_t) == 4 && u >= kKeptByteBase + kFirstKeptByte && u <= kKeptByteBase + 0xFF;
}

// Splits text at kept bytes: each run of ordinary text goes to Text, each
// kept byte to Byte.
template <class Text, class Byte>
void ForEachRun(std::wstring_view text, Text onText, Byte onByte) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsKeptByte(text[i])) continue;
        // The run is empty when a kept byte comes first or follows another, so onText must accept
        // that.
        onText(text.substr(start, i - start));
        onByte(static_cast<unsigned char>(text[i] - kKeptByteBase));
        start = i + 1;
    }
    onText(text.substr(start));
}

}  // namespace

std::wstring PathFromEnv(const char* name) {
#ifdef _WIN32
    // The wide environment: the narrow one loses what the code page lacks.
    const std::string_view ascii(name);
    const wchar_t* v = _wgetenv(std::wstring(ascii.begin(), ascii.end()).c_str());
    return v != nullptr ? v : L"";
#else
    const char* v = std::getenv(name);
    return v != nullptr ? PathFromArg(v) : L"";
#endif
}

std::wstring PathFromArg(std::string_view arg) {
#ifdef _WIN32
    return FromUtf8(arg);
#else
    // Decode valid UTF-8 sequences one by one; keep every other byte.
    std::wstring out;
    size_t i = 0;
    while (i < arg.size()) {
        const auto lead = static_cast<unsigned char>(arg[i]);
        const size_t n = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
        // In "caf" followed by byte E9, the lead announces three bytes but one is left, so it is
        // kept as U+DCE9.
        if (n > 0 && i + n <= arg.size()) {
            const std::wstring decoded = FromUtf8(arg.substr(i, n));
            // U+FFFD is refused even where the name really holds it: its bytes EF BF BD are kept
            // one by one and still come back the same.
            if (decoded.size() == 1 && decoded[0] != 0xFFFD) {
                out += decoded;
                i += n;
                continue;
            }
        }
        if (lead < kFirstKeptByte) {
            out += static_cast<wchar_t>(lead);
        } else {
            out += static_cast<wchar_t>(kKeptByteBase + lead);
        }
        // Steps one byte only, so a good character right after a broken sequence is still decoded.
        ++i;
    }
    return out;
#endif
}

std::string NativePathBytes(std::wstring_view path) {
    std::string out;
    ForEachRun(
        path, [&](std::wstring_view t) { out += ToUtf8(t); },
        [&](unsigned char b) { out += static_cast<char>(b); });
    return out;
}

std::filesystem::path FsPath(const std::wstring& path) {
#ifdef _WIN32
    return std::filesystem::path(path);
#else
    return std::filesystem::path(NativePathBytes(path));
#endif
}

// For showing only: a name that really contains the text \xE9 looks the same as a kept byte E9, so
// the result cannot be turned back into a path.
std::string DisplayText(std::wstring_view text) {
    std::string out;
    ForEachRun(
        text, [&](std::wstring_view t) { out += ToUtf8(t); },
        [&](unsigned char b) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        });
    return out;
}

}  // namespace sorv
