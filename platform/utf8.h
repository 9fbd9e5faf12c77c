#pragma once

#include <string>
#include <string_view>

namespace sorv {

// Wide text (UTF-16 on Windows, UTF-32 elsewhere) to UTF-8 and back. Broken
// surrogates and invalid bytes become U+FFFD, as the Win32 converters do.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
std::wstring FromUtf16(std::u16string_view text);

}  // namespace sorv
