/*
 * Answers INI queries by the Win32 reader's rules without calling it. Each query fetches the
 * file's bytes through Load, parses them afresh into an IniDocument and copies the answer out
 * under the caller's size limit; Int is String followed by ParseProfileInt. The readers keep no
 * parsed document between calls, so every query pays for a full parse. The snapshot reader changes
 * only where the bytes come from, by overriding Load.
 */
#include <algorithm>

#include "platform/files.h"
#include "platform/ini_document.h"
#include "platform/profile_reader.h"

namespace sorv {
namespace {

// The integer rules of the Win32 reader: leading blanks and control
// characters skipped, an optional sign, "0x", "0o" or "0b" prefixes, digits
// up to the first one that does not fit, 32-bit wrap-around. Only the first
// 29 characters of the value are looked at.
int32_t ParseProfileInt(std::wstring_view s) {
    constexpr size_t kIntBuffer = 29;
    s = s.substr(0, kIntBuffer);
    size_t i = 0;
    while (i < s.size() && s[i] <= L' ')
        ++i;
    bool minus = false;
    if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) minus = s[i++] == L'-';
    uint32_t base = 10;
    // The prefix letters count in lower case only: "0x1F" gives 31, while "0X1F" stays in base 10
    // and gives 0, because X ends the digits.
    if (i + 1 < s.size() && s[i] == L'0') {
        const wchar_t p = s[i + 1];
        base = p == L'b' ? 2 : p == L'o' ? 8 : p == L'x' ? 16 : 10;
        if (base != 10) i += 2;
    }
    uint32_t total = 0;
    for (; i < s.size(); ++i) {
        const wchar_t c = s[i];
        const int digit = (c >= L'0' && c <= L'9')   ? c - L'0'
                          : (c >= L'A' && c <= L'Z') ? c - L'A' + 10
                          : (c >= L'a' && c <= L'z') ? c - L'a' + 10
                                                     : -1;
        if (digit < 0 || static_cast<uint32_t>(digit) >= base) break;
        // Unsigned arithmetic makes the wrap-around well defined: "4294967297" gives 1.
        total = total * base + static_cast<uint32_t>(digit);
    }
    // Negating before the cast avoids signed overflow, so "-2147483648" comes out as the smallest
    // int32_t.
    return static_cast<int32_t>(minus ? 0u - total : total);
}

// A value in matching single or double quotes loses them, as long as it is
// not cut by the buffer.
std::wstring CopyEntry(const std::wstring& value, uint32_t size) {
    std::wstring_view v = value;
    bool quoted = false;
    // The length test keeps a lone quote character from matching itself.
    if (!v.empty() && (v.front() == L'"' || v.front() == L'\'') && v.size() > 1 &&
        v.back() == v.front()) {
        quoted = true;
        // Only the opening quote goes here. With ample room, "abc" in quotes leaves abc and the
        // closing quote, which pop_back then removes.
        v.remove_prefix(1);
    }
    std::wstring out(v.substr(0, size - 1));
    if (quoted && size >= v.size()) out.pop_back();
    return out;
}

class OwnProfileReader : public ProfileReader {
  public:
    uint32_t SectionNames(const std::wstring& file, wchar_t* buffer, uint32_t size) override {
        if (buffer == nullptr || size == 0) return 0;
        buffer[0] = L'\0';
        if (size == 1) return 0;
        const auto bytes = Load(file);
        if (!bytes) {
            buffer[1] = L'\0';
            return 0;
        }
        const IniDocument doc = IniDocument::Parse(*bytes);
        // room counts what is left before the list's closing NUL. It stays at least 1, since a
        // name that would use it up takes the truncating branch.
        uint32_t room = size - 1;
        wchar_t* out = buffer;
        for (const auto& section : doc.Sections()) {
            // An empty name would read as the end of the list.
            if (section.name.empty()) continue;
            const auto needed = static_cast<uint32_t>(section.name.size() + 1);
            // With size 8, "Main" takes 5 of the 7 and leaves 2; "Log" needs 4, so only "L" and
            // two NULs are stored and 6 is returned.
            if (needed >= room) {
                // Truncated, closed by two NULs, reported as size - 2.
                std::copy_n(section.name.data(), room - 1, out);
                out += room - 1;
                *out++ = L'\0';
                *out = L'\0';
                return size - 2;
            }
            std::copy_n(section.name.c_str(), needed, out);
            out += needed;
            room -= needed;
        }
        *out = L'\0';
        return static_cast<uint32_t>(out - buffer);
    }

    int32_t Int(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                int32_t def) override {
        // 30 leaves room for the 29 characters ParseProfileInt looks at. The empty default makes a
        // missing key and an empty one look alike, so both give def.
        const std::wstring text = String(file, section, key, L"", 30);
        return text.empty() ? def : ParseProfileInt(text);
    }

    std::wstring String(const std::wstring& file, const std::wstring& section,
                        const std::wstring& key, const std::wstring& def, uint32_t size) override {
        if (size == 0) return {};
        std::wstring fallback = def;
        // Only spaces are trimmed, and only from the default; CopyEntry then strips quotes from it
        // as from a stored value.
        while (!fallback.empty() && fallback.back() == L' ')
            fallback.pop_back();
        const auto bytes = Load(file);
        if (!bytes) return CopyEntry(fallback, size);
        const IniDocument doc = IniDocument::Parse(*bytes);
        const IniDocument::Key* found = doc.Find(section, key);
        // A key that is present but has no value also falls back to the default.
        return CopyEntry(found && found->value ? *found->value : fallback, size);
    }

  protected:
    // An empty optional makes the queries answer as for a file without sections: defaults and an
    // empty list.
    virtual std::optional<std::string> Load(const std::wstring& file) {
        return ReadWholeFile(file, kMaxProfileFileSize);
    }
};

// Answers every question from one reading of the file.
class SnapshotProfileReader final : public OwnProfileReader {
  public:
    explicit SnapshotProfileReader(std::string bytes) : bytes_(std::move(bytes)) {}

  protected:
    // Hands out a copy, so the held bytes stay the same for the next query.
    std::optional<std::string> Load(const std::wstring&) override { return bytes_; }

  private:
    std::string bytes_;
};

}  // namespace

std::unique_ptr<ProfileReader> ProfileSnapshot(std::string bytes) {
    return std::make_unique<SnapshotProfileReader>(std::move(bytes));
}

ProfileReader& PortableProfileReader() {
    // The reader has no data members, so one shared instance serves every caller.
    static OwnProfileReader reader;
    return reader;
}

#ifndef _WIN32
ProfileReader& PlatformProfileReader() {
    return PortableProfileReader();
}
#endif

}  // namespace sorv
