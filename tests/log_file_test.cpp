/*
 * Checks what ends up in the log file on disk. The fixture points a LogFile at a path in a
 * temporary folder and reads the same file back through that folder. The clock is virtual, so the
 * time in a header is known beforehand and whole contents can be compared.
 */
#include <gtest/gtest.h>

#include "app/log_file.h"
#include "platform/time_text.h"
#include "platform/virtual_clock.h"
#include "tests/support/temp_dir.h"

namespace sorv {
namespace {

class LogFileTest : public testing::Test {
  protected:
    // The wide time text is narrowed unit by unit, which is right only while it is plain ASCII.
    std::string Header() const {
        return "Sorv AUX-ISP Tool v2.2\r\n====================================\r\n" +
               std::string(time_.begin(), time_.end()) +
               "\r\n====================================\r\n";
    }
    std::string Content() const { return dir_.Read(L"SorvISP_GUI.log"); }

    test::TempDir dir_;
    // Needs dir_ already built: members are initialised in the order of declaration, so it must
    // stay below dir_.
    LogFile log_{dir_.PathOf(L"SorvISP_GUI.log")};
    VirtualClock clock_;
    std::wstring time_ = FormatTimeC(VirtualClock::kDefaultStart);
};

TEST_F(LogFileTest, StartUpReplacesTheOldLogWithAHeader) {
    dir_.Write(L"SorvISP_GUI.log", "old run\r\n");
    log_.StartUp(false, clock_);
    EXPECT_EQ(Content(), Header());
}

TEST_F(LogFileTest, KeptLogGetsOneHeaderPerStart) {
    log_.StartUp(true, clock_);
    log_.AppendLog(L"first\r\n");
    log_.StartUp(true, clock_);
    EXPECT_EQ(Content(), Header() + "first\r\n" + Header());
}

TEST_F(LogFileTest, RunHeaderAndScanRule) {
    log_.WriteRunHeader(clock_);
    log_.AppendLog(kScanRule);
    EXPECT_EQ(Content(), "-------------------------------------\r\n" +
                             std::string(time_.begin(), time_.end()) +
                             "\r\n-------------------------------------\r\n"
                             ".....................................\r\n");
}

TEST_F(LogFileTest, TextIsStoredAsUtf8WithoutMarkOrAddedLineEnd) {
    log_.AppendLog(L"Radeon\u2122 caf\u00e9");
    log_.AppendLog(L"!");
    EXPECT_EQ(Content(), "Radeon\xE2\x84\xA2 caf\xC3\xA9!");
}

TEST_F(LogFileTest, LongTextsAreWrittenWhole) {
    // Around and far beyond the old 2048-byte limit, in multi-byte text too.
    for (const size_t n : {2047u, 2048u, 2049u, 10000u}) {
        const std::wstring text(n, L'x');
        log_.AppendLog(text);
        EXPECT_EQ(Content().size(), n) << n;
        // AppendLog adds to what is there, so without this the second round would find 2047 + 2048
        // bytes.
        dir_.Write(L"SorvISP_GUI.log", "");
    }
    // 1500 characters are fewer than 2048 but take two UTF-8 bytes each, so a limit counted in
    // bytes would show here.
    log_.AppendLog(std::wstring(1500, L'\u00e9'));
    EXPECT_EQ(Content().size(), 3000u);
}

TEST_F(LogFileTest, UnwritableLogIsSilentlyIgnored) {
    const LogFile nowhere(dir_.PathOf(L"no-such-folder") + L"/x/SorvISP_GUI.log");
    nowhere.StartUp(false, clock_);
    nowhere.AppendLog(L"lost\r\n");
    EXPECT_FALSE(dir_.Exists(L"no-such-folder"));
}

}  // namespace
}  // namespace sorv
