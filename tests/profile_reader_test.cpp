/*
 * Puts the same INI texts to the readers from test::AllProfileReaders() and expects the same
 * answers from them. A test writes its text to a temporary file through the fixture, then asks the
 * reader it got as its parameter for integers, strings or section names. A changed expectation
 * therefore binds all of those readers at once.
 */
#include <gtest/gtest.h>

#include "platform/profile_reader.h"
#include "tests/support/readers.h"
#include "tests/support/temp_dir.h"

namespace sorv {
namespace {

using test::NamedReader;

class ProfileReaderTest : public testing::TestWithParam<NamedReader> {
  protected:
    ProfileReader& reader() { return *GetParam().reader; }
    std::wstring Write(const std::string& text) {
        dir_.Write(L"t.ini", text);
        return dir_.PathOf(L"t.ini");
    }
    test::TempDir dir_;
};

TEST_P(ProfileReaderTest, IntegersFollowThePlatformSyntax) {
    const std::wstring file = Write(
        "[S]\r\n"
        "plain=12\r\nneg=-1\r\nhex=0x1F\r\nupperx=0X1F\r\nbin=0b101\r\noct=0o17\r\n"
        "tail=12abc\r\nword=abc\r\nplus=+5\r\nwrap=4294967297\r\nquoted=\"9\"\r\n"
        "empty=\r\nbare\r\n  spaced   =   42   \r\n");
    // The default -77 tells a missing value from a parsed zero: "empty" and "bare" fall back to
    // it, while "word" gives 0. Parsing stops at the first character that does not fit, so 12abc
    // is 12, and 0X1F is 0 because only a small x marks hex. 4294967297 is 2^32 + 1 and wraps to
    // 1.
    const struct {
        const wchar_t* key;
        int32_t expected;
    } cases[] = {
        {L"plain", 12}, {L"neg", -1},    {L"hex", 31},      {L"upperx", 0},
        {L"bin", 5},    {L"oct", 15},    {L"tail", 12},     {L"word", 0},
        {L"plus", 5},   {L"wrap", 1},    {L"quoted", 9},    {L"empty", -77},
        {L"bare", -77}, {L"spaced", 42}, {L"missing", -77}, {L"PLAIN", 12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reader().Int(file, L"s", c.key, -77), c.expected) << c.key;
    }
}

TEST_P(ProfileReaderTest, TextsAreTrimmedUnquotedAndCutToTheBuffer) {
    const std::wstring file = Write(
        "[S]\r\n"
        "a =  some value  \r\nq=\"quoted text\"\r\nsq='single'\r\nhalf=\"open\r\n"
        "mixed=\"a'\r\nlong=0123456789\r\n");
    EXPECT_EQ(reader().String(file, L"S", L"a", L"", 512), L"some value");
    EXPECT_EQ(reader().String(file, L"S", L"q", L"", 512), L"quoted text");
    EXPECT_EQ(reader().String(file, L"S", L"sq", L"", 512), L"single");
    EXPECT_EQ(reader().String(file, L"S", L"half", L"", 512), L"\"open");
    EXPECT_EQ(reader().String(file, L"S", L"mixed", L"", 512), L"\"a'");
    // The size counts the terminating null, so 5 leaves room for four characters.
    EXPECT_EQ(reader().String(file, L"S", L"long", L"", 5), L"0123");
    EXPECT_EQ(reader().String(file, L"S", L"none", L"dflt", 512), L"dflt");
    EXPECT_EQ(reader().String(file, L"S", L"none", L"", 512), L"");
}

TEST_P(ProfileReaderTest, FirstMatchingSectionAndKeyWin) {
    const std::wstring file = Write(
        "top=0\r\n"
        "[Other]\r\nk=1\r\n"
        "[s]\r\nk=2\r\nk=3\r\n"
        "[S]\r\nk=4\r\nonlyLater=5\r\n");
    // Names match without regard to case, so the search ends in [s]; a key that stands only in the
    // later [S] gives the default.
    EXPECT_EQ(reader().Int(file, L"S", L"K", -1), 2);
    EXPECT_EQ(reader().Int(file, L"S", L"onlyLater", -1), -1);
    EXPECT_EQ(reader().Int(file, L"other", L"k", -1), 1);
}

TEST_P(ProfileReaderTest, SectionNamesListInFileOrder) {
    const std::wstring file = Write("k=1\r\n[One]\r\n[Two] ; note\r\n\t[Three]\r\n[One]\r\n");
    wchar_t buffer[64];
    const uint32_t n = reader().SectionNames(file, buffer, 64);
    // The explicit length, 4 + 4 + 6 + 4 = 18, keeps the embedded nulls, at which a plain literal
    // would end.
    EXPECT_EQ(std::wstring(buffer, n), std::wstring(L"One\0Two\0Three\0One\0", 18));
    EXPECT_EQ(buffer[n], L'\0');

    wchar_t small[6];
    // Only "One" and its null fit whole; the fifth character is the null that closes the list.
    EXPECT_EQ(reader().SectionNames(file, small, 6), 4u);
    EXPECT_EQ(std::wstring(small, 5), std::wstring(L"One\0\0", 5));
}

TEST_P(ProfileReaderTest, MissingFileReadsAsEmpty) {
    const std::wstring file = dir_.PathOf(L"absent.ini");
    // Filled beforehand, so that a reader which leaves the buffer untouched is caught.
    wchar_t buffer[16] = {L'x', L'x'};
    EXPECT_EQ(reader().SectionNames(file, buffer, 16), 0u);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(reader().Int(file, L"S", L"k", -1), -1);
    EXPECT_EQ(reader().String(file, L"S", L"k", L"d", 512), L"d");
}

TEST_P(ProfileReaderTest, Utf8WithByteOrderMarkIsRead) {
    const std::wstring file = Write("\xEF\xBB\xBF[S]\r\nname=Caf\xC3\xA9\r\n");
    EXPECT_EQ(reader().String(file, L"S", L"name", L"", 512), L"Caf\u00e9");
}

INSTANTIATE_TEST_SUITE_P(Readers, ProfileReaderTest, testing::ValuesIn(test::AllProfileReaders()),
                         test::ReaderName);

}  // namespace
}  // namespace sorv
