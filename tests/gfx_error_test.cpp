/*
 * Pins down how a backend's error state is filled: the first non-zero code keeps its place and
 * text until Clear, while code 0 changes the text only as long as no code is set. The last test
 * checks which codes are shown in decimal.
 */
#include <gtest/gtest.h>

#include "gfx/gfx_error.h"

namespace sorv {
namespace {

TEST(RecordGfxErrorTest, FirstNonZeroCodeWins) {
    GfxErrorState s;
    RecordGfxError(s, 0, L"Got NULL msg!");
    RecordGfxError(s, 0, L"Checksum error!");
    EXPECT_EQ(s.errorCode, 0);
    EXPECT_EQ(s.errorText, L"Checksum error!");  // code 0 only replaces the text
    RecordGfxError(s, 0x80, L"NativeAuxRead... failed!");
    EXPECT_EQ(s.errorCode, 0x80);
    RecordGfxError(s, 5, L"later");
    RecordGfxError(s, 0, L"later still");
    EXPECT_EQ(s.errorCode, 0x80);
    EXPECT_EQ(s.errorText, L"NativeAuxRead... failed!");
    s.Clear();
    EXPECT_EQ(s.errorCode, 0);
    EXPECT_EQ(s.errorText, L"");
}

TEST(RecordGfxErrorTest, CodeNameIsAppendedForNonZeroCodesOnly) {
    GfxErrorState s;
    // The namer is asked only for non-zero codes, so the first text below stays bare.
    s.codeNamer = [](int32_t code) { return code == -1 ? std::wstring(L"FAILED") : L"?"; };
    RecordGfxError(s, 0, L"probe text");
    EXPECT_EQ(s.errorText, L"probe text");
    RecordGfxError(s, -1, L"Init failed");
    EXPECT_EQ(s.errorText, L"Init failed (FAILED)");
}

TEST(RecordGfxErrorTest, CodesShownInDecimalOnlyInTheProgramsOwnRange) {
    EXPECT_TRUE(ShowGfxCodeInDecimal(-1));
    EXPECT_TRUE(ShowGfxCodeInDecimal(-65535));
    EXPECT_FALSE(ShowGfxCodeInDecimal(-65536));
    EXPECT_FALSE(ShowGfxCodeInDecimal(0));
    // As a signed 32-bit number this is -2147467259, far below the lowest decimal code, -65535.
    EXPECT_FALSE(ShowGfxCodeInDecimal(0x80004005));
}

}  // namespace
}  // namespace sorv
