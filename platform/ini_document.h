#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorv {

// An INI file parsed the way the Win32 private-profile reader parses it:
// lines trimmed of white space (and ^Z); "[name]" up to the last ']' starts a
// section; other lines are keys, "name = value" or a bare name without value.
// Nothing is a comment by itself: a ";..." line is a key nobody asks for.
class IniDocument {
  public:
    struct Key {
        std::wstring name;
        std::optional<std::wstring> value;
    };
    struct Section {
        std::wstring name;  // empty for the keys before the first header
        std::vector<Key> keys;
    };

    // Decodes UTF-8 (with or without byte order mark) or UTF-16LE with mark.
    static IniDocument Parse(std::string_view bytes);

    const std::vector<Section>& Sections() const { return sections_; }
    // First section and, inside it only, first key whose names match without
    // regard to case; nullptr when there is none.
    const Key* Find(std::wstring_view section, std::wstring_view key) const;

  private:
    std::vector<Section> sections_;
};

}  // namespace sorv
