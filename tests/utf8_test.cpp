/*
 * Checks the conversions between wide strings, UTF-8 and UTF-16, for valid text and for broken
 * input.
 */
#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace sorv {
namespace {

TEST(Utf8Test, RoundTripsEveryPlane) {
    // The four characters take 1, 2, 3 and 4 bytes in UTF-8, ten in all.
    const std::wstring text = L"A\u00e9\u2122\U0001F600";
    const std::string utf8 = ToUtf8(text);
    EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x84\xA2\xF0\x9F\x98\x80");
    EXPECT_EQ(FromUtf8(utf8), text);
    EXPECT_EQ(FromUtf16(u"A\u00e9\u2122\U0001F600"), text);
}

TEST(Utf8Test, BrokenInputBecomesReplacementCharacters) {
    EXPECT_EQ(FromUtf8("a\xC3"), L"a\uFFFD");          // cut sequence
    EXPECT_EQ(FromUtf8("\xC0\xAF"), L"\uFFFD\uFFFD");  // overlong
    // Split literal: in one piece, the b would be read as another hex digit of the escape.
    EXPECT_EQ(FromUtf8("\xFF"
                       "b"),
              L"\uFFFD"
              L"b");
    EXPECT_EQ(FromUtf16(u"\xD800x"), L"\uFFFDx");  // lone surrogate
}

}  // namespace
}  // namespace sorv
