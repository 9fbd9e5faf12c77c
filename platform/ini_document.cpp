/*
 * Turns the bytes of an INI file into an ordered list of sections with their keys, and looks keys
 * up in it. Parse decodes the bytes to wide text, cuts that into trimmed lines and adds each key
 * to the section opened last. Find walks the same order, which decides the match when names
 * repeat.
 */
#include "platform/ini_document.h"

#include <cwctype>

#include "platform/utf8.h"

namespace sorv {
namespace {

bool IsIniSpace(wchar_t c) {
    return std::iswspace(static_cast<wint_t>(c)) || c == 0x1A;
}

std::wstring_view Trim(std::wstring_view s) {
    while (!s.empty() && IsIniSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsIniSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds one character at a time with towlower, so the result follows the C locale in force and
// names of different length never match.
bool SameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    }
    return true;
}

std::wstring Decode(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
        static_cast<uint8_t>(bytes[1]) == 0xFE) {
        std::u16string units;
        // An odd byte left at the end has no partner and is dropped: FF FE 41 00 42 gives just
        // "A".
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                           static_cast<uint8_t>(bytes[i + 1]) << 8);
        }
        return FromUtf16(units);
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return FromUtf8(bytes);
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view bytes) {
    IniDocument doc;
    // The unnamed section goes in first so that back() below has a target even when the text
    // starts with a key.
    doc.sections_.push_back(Section{});
    const std::wstring text = Decode(bytes);
    std::wstring_view rest = text;
    while (!rest.empty()) {
        // A line ends at the next '\n', or at the next '\r' when no '\n' is left.
        size_t end = rest.find(L'\n');
        if (end == std::wstring_view::npos) end = rest.find(L'\r');
        const std::wstring_view line = Trim(rest.substr(0, end));
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
        if (line.empty()) continue;

        if (line.front() == L'[') {
            const size_t close = line.rfind(L']');
            if (close != std::wstring_view::npos) {
                doc.sections_.push_back(Section{std::wstring(line.substr(1, close - 1)), {}});
                continue;
            }
        }
        Key key;
        // Only the first '=' splits: "a=b=c" gives the value "b=c", while "a=" gives an empty
        // value, not a missing one.
        const size_t eq = line.find(L'=');
        if (eq == std::wstring_view::npos) {
            key.name = line;
        } else {
            key.name = Trim(line.substr(0, eq));
            key.value = std::wstring(Trim(line.substr(eq + 1)));
        }
        doc.sections_.back().keys.push_back(std::move(key));
    }
    return doc;
}

// The result points into sections_, so it must not outlive the document.
const IniDocument::Key* IniDocument::Find(std::wstring_view section, std::wstring_view key) const {
    section = Trim(section);
    key = Trim(key);
    for (const Section& s : sections_) {
        if (!SameName(s.name, section)) continue;
        for (const Key& k : s.keys) {
            if (SameName(k.name, key)) return &k;
        }
        return nullptr;
    }
    return nullptr;
}

}  // namespace sorv
