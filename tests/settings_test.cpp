/*
 * Writes a Config.ini into a temporary folder, loads it through LoadSettingsFor as if the program
 * sat in that folder, and compares the outcome with a table row. One load fills two objects: the
 * erase time and the time stamp flag land in the engine, the other values in Settings. The table
 * runs once for each profile reader, so the readers have to agree on every row. Separate tests
 * cover a program path without a folder, values held before a failed load, path resolution and the
 * erase time limits.
 */
#include <gtest/gtest.h>

#include "app/settings.h"
#include "engine/isp_engine.h"
#include "platform/path.h"
#include "tests/support/readers.h"
#include "tests/support/temp_dir.h"

namespace sorv {
namespace {

// Compared as a whole, so the quotes and the closing line break count. Rows that load well expect
// an empty message instead.
constexpr wchar_t kMissingMessage[] =
    L"Please ensure that \"config.ini\" is present and is not corrupted.\r\n";

// What a load must leave behind; paths are relative to the program's folder
// and written with backslashes, as a Windows user writes them.
struct Expected {
    // A row names only the fields its text changes; the defaults here stand for the rest. They are
    // also checked after a failed load, so they must match a freshly built Settings and IspEngine.
    // Designated initializers have to follow the declaration order, so moving a field can break
    // the rows below.
    GfxVendor vendor = GFX_AUTO;
    uint16_t port = 0;
    bool keepLog = false;
    const wchar_t* driverPath = L"";
    const wchar_t* fwPath = L"";
    bool drvReadOnly = true;
    bool fwReadOnly = true;
    bool oneStep = true;
    uint16_t eraseTime = 0;
    bool timeStamp = true;
    bool linkCheck = false;
    const wchar_t* notUnderstood = L"";  // the start of what is said
};

struct SettingsCase {
    const char* name;
    // An empty string still creates the file, so a missing file and an empty one are separate
    // cases; both fail to load.
    const char* ini;  // nullptr: no Config.ini at all
    bool ok;
    Expected expected;
};

// Builds the full path a load should store. An empty setting stays empty rather than becoming the
// bare folder, and no separator is added, so the folder must end with its own.
std::wstring InFolder(const std::wstring& folder, const wchar_t* relative) {
    if (*relative == L'\0') return L"";
    std::wstring path = folder + relative;
#ifndef _WIN32
    for (wchar_t& c : path) {
        if (c == L'\\') c = L'/';
    }
#endif
    return path;
}

// A missing section fails the load, while a section without keys is enough for success. For the
// port, AMD wins over NVIDIA and NVIDIA over Intel; -1 counts as absent but 0 is a real port, so
// AmdDeviceId=0 beats NvidiaDeviceId=8. Ports keep 16 bits: 65537 is 0x10001 and gives 1. An erase
// time up to 100 is ignored, 101 rises to 500, and -5 read as unsigned 32-bit is 4294967291, which
// drops to 30000.
const SettingsCase kCases[] = {
    {"NoFile", nullptr, false, {}},
    {"EmptyFile", "", false, {}},
    {"OtherSectionOnly", "[Other]\r\nAmdDeviceId=1\r\n", false, {}},
    {"SectionWithoutKeys", "[Firmware Update]\r\n", true, {}},
    {"SectionInCapitals",
     "[FIRMWARE UPDATE]\r\nAmdDeviceId=3\r\n",
     true,
     {.vendor = GFX_AMD, .port = 3}},
    {"SectionAfterOthers",
     "[A]\r\n[B]\r\n[firmware update]\r\nNvidiaDeviceId=2\r\n",
     true,
     {.vendor = GFX_NVIDIA, .port = 2}},
    {"IntelKeyHidesDeviceId",
     "[Firmware Update]\r\nIntelDeviceId=5\r\nDeviceID=9\r\n",
     true,
     {.vendor = GFX_INTEL, .port = 5}},
    {"IntelAbsentAsMinusOne",
     "[Firmware Update]\r\nIntelDeviceId=-1\r\nDeviceID=9\r\n",
     true,
     {.vendor = GFX_INTEL, .port = 9}},
    {"AmdBeatsIntel",
     "[Firmware Update]\r\nAmdDeviceId=7\r\nIntelDeviceId=5\r\n",
     true,
     {.vendor = GFX_AMD, .port = 7}},
    {"NvidiaBeatsIntel",
     "[Firmware Update]\r\nNvidiaDeviceId=4\r\nDeviceID=5\r\n",
     true,
     {.vendor = GFX_NVIDIA, .port = 4}},
    {"AmdBeatsNvidia",
     "[Firmware Update]\r\nAmdDeviceId=0\r\nNvidiaDeviceId=8\r\n",
     true,
     {.vendor = GFX_AMD, .port = 0}},
    {"MinusOneIsAbsent",
     "[Firmware Update]\r\nNvidiaDeviceId=3\r\nAmdDeviceId=-1\r\n",
     true,
     {.vendor = GFX_NVIDIA, .port = 3}},
    {"PortKeepsLow16Bits",
     "[Firmware Update]\r\nNvidiaDeviceId=65537\r\n",
     true,
     {.vendor = GFX_NVIDIA, .port = 1}},
    {"KeysWithoutRegardToCase",
     "[Firmware Update]\r\n  amddeviceid =  12  \r\n",
     true,
     {.vendor = GFX_AMD, .port = 12}},
    {"EmptyValueIsAbsent", "[Firmware Update]\r\nAmdDeviceId=\r\n", true, {}},
    {"CommentLineIsNoKey", "[Firmware Update]\r\n;AmdDeviceId=4\r\n", true, {}},
    {"KeysBeforeSectionIgnored", "AmdDeviceId=4\r\n[Firmware Update]\r\n", true, {}},
    {"FirstDuplicateKeyWins",
     "[Firmware Update]\r\nAmdDeviceId=1\r\nAmdDeviceId=2\r\n",
     true,
     {.vendor = GFX_AMD, .port = 1}},
    {"OnlyFirstSectionCounts",
     "[Firmware Update]\r\nNvidiaDeviceId=1\r\n[Firmware Update]\r\nAmdDeviceId=2\r\n",
     true,
     {.vendor = GFX_NVIDIA, .port = 1}},
    {"KeepLogOnlyForOne", "[Firmware Update]\r\nNotDeleteLogFile=2\r\n", true, {}},
    {"KeepLogForOne", "[Firmware Update]\r\nNotDeleteLogFile=1\r\n", true, {.keepLog = true}},
    {"EraseTime100Ignored", "[Firmware Update]\r\nFlashEraseTime=100\r\n", true, {}},
    {"EraseTime101Clamped",
     "[Firmware Update]\r\nFlashEraseTime=101\r\n",
     true,
     {.eraseTime = 500}},
    {"EraseTimeKept", "[Firmware Update]\r\nFlashEraseTime=4000\r\n", true, {.eraseTime = 4000}},
    {"EraseTimeCapped",
     "[Firmware Update]\r\nFlashEraseTime=70000\r\n",
     true,
     {.eraseTime = 30000}},
    {"NegativeEraseTimeIsHuge",
     "[Firmware Update]\r\nFlashEraseTime=-5\r\n",
     true,
     {.eraseTime = 30000}},
    {"RelativePaths",
     "[Firmware Update]\r\nDriverFilePath=drivers\\isp.bin\r\nFWFilePath=\"fw\\main.bin\"\r\n",
     true,
     {.driverPath = L"drivers\\isp.bin", .fwPath = L"fw\\main.bin"}},
    {"FlagsSwitchOffOnlyOnZero",
     "[Firmware Update]\r\nDrvFileReadOnly=0\r\nFwFileReadOnly=2\r\nPrintTimeStamp=0\r\n"
     "OneStepProgramming=0\r\n",
     true,
     {.drvReadOnly = false, .oneStep = false, .timeStamp = false}},
    // LinkCheck is this tool's own: 0 or 1, anything else is said.
    {"LinkCheckOn", "[Firmware Update]\r\nLinkCheck=1\r\n", true, {.linkCheck = true}},
    {"LinkCheckOnSpaced", "[Firmware Update]\r\nLinkCheck = 1 \r\n", true, {.linkCheck = true}},
    {"LinkCheckOff", "[Firmware Update]\r\nLinkCheck=0\r\n", true, {}},
    {"LinkCheckEmpty", "[Firmware Update]\r\nLinkCheck=\r\n", true, {}},
    {"LinkCheckYes",
     "[Firmware Update]\r\nLinkCheck=yes\r\n",
     true,
     {.notUnderstood = L"LinkCheck=yes is not understood: write LinkCheck=1 to check each "
                       L"chip's link before updating it, or LinkCheck=0"}},
    {"LinkCheckTrue",
     "[Firmware Update]\r\nLinkCheck=true\r\n",
     true,
     {.notUnderstood = L"LinkCheck=true is not understood"}},
    {"LinkCheckTwo",
     "[Firmware Update]\r\nLinkCheck=2\r\n",
     true,
     {.notUnderstood = L"LinkCheck=2 is not understood"}},
    {"LinkCheckOneAndMore",
     "[Firmware Update]\r\nLinkCheck=1x\r\n",
     true,
     {.notUnderstood = L"LinkCheck=1x is not understood"}},
    {"LinkCheckLeadingZero",
     "[Firmware Update]\r\nLinkCheck=01\r\n",
     true,
     {.notUnderstood = L"LinkCheck=01 is not understood"}},
    // So is RequireSignedPackage: a "yes" must never leave loose files allowed unsaid.
    {"RequireSignedPackageYes",
     "[Firmware Update]\r\nRequireSignedPackage=yes\r\n",
     true,
     {.notUnderstood = L"RequireSignedPackage=yes is not understood: write "
                       L"RequireSignedPackage=1 to take only a signed firmware package"}},
    {"FlagsStayOnForMinusOne",
     "[Firmware Update]\r\nPrintTimeStamp=-1\r\nFwFileReadOnly=-1\r\n",
     true,
     {}},
};

// Holds a pointer into kCases, which has static storage and so outlives the parameters the test
// framework keeps.
struct SettingsParam {
    test::NamedReader reader;
    const SettingsCase* c;
};

class SettingsTest : public testing::TestWithParam<SettingsParam> {};

TEST_P(SettingsTest, LoadsAsTheKeyRulesSay) {
    const SettingsCase& c = *GetParam().c;
    test::TempDir dir;
    if (c.ini != nullptr) dir.Write(L"Config.ini", c.ini);

    Settings settings;
    IspEngine engine;
    std::wstring message;
    // No program file is created: the path only tells the load which folder to look in.
    const bool ok = LoadSettingsFor(dir.PathOf(L"SorvISP.exe"), *GetParam().reader.reader, settings,
                                    engine, message);

    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(message, c.ok ? L"" : kMissingMessage);
    const Expected& e = c.expected;
    EXPECT_EQ(settings.vendor, e.vendor);
    EXPECT_EQ(settings.portSetting, e.port);
    EXPECT_EQ(settings.keepLogFile, e.keepLog);
    // Settings hold resolved paths, so the relative path of the row is expanded before comparing.
    EXPECT_EQ(settings.driverFilePath, InFolder(dir.Folder(), e.driverPath));
    EXPECT_EQ(settings.fwFilePath, InFolder(dir.Folder(), e.fwPath));
    EXPECT_EQ(settings.drvFileReadOnly, e.drvReadOnly);
    EXPECT_EQ(settings.fwFileReadOnly, e.fwReadOnly);
    EXPECT_EQ(settings.oneStepProgramming, e.oneStep);
    EXPECT_EQ(engine.flashEraseTime, e.eraseTime);
    EXPECT_EQ(engine.printTimeStamp, e.timeStamp);
    EXPECT_EQ(settings.linkCheck, e.linkCheck);
    EXPECT_TRUE(settings.notUnderstood.starts_with(e.notUnderstood)) << settings.notUnderstood;
    // An empty expected prefix matches any text, so the check above would pass on an unexpected
    // complaint. This one makes such a row fail.
    EXPECT_EQ(settings.notUnderstood.empty(), *e.notUnderstood == L'\0');
}

std::vector<SettingsParam> AllCases() {
    std::vector<SettingsParam> params;
    for (const auto& reader : test::AllProfileReaders()) {
        // The loop variable must stay a reference: the address of a copy would dangle once the
        // loop moves on.
        for (const auto& c : kCases)
            params.push_back({reader, &c});
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<SettingsParam>& p) {
                             // The reader's name keeps a row's test name unique across readers.
                             // Test names take only letters, digits and underscores, so row names
                             // must keep to these.
                             return std::string(p.param.reader.name) + "_" + p.param.c->name;
                         });

TEST(SettingsTest, ProgramWithoutFolderIsAGeneralFailure) {
    Settings settings;
    // A value no default would give, so the last check shows that neither failed load touched it.
    settings.portSetting = 42;
    IspEngine engine;
    std::wstring message;
    EXPECT_FALSE(LoadSettingsFor(std::nullopt, PlatformProfileReader(), settings, engine, message));
    EXPECT_EQ(message, L"General file access failure.\r\n");
    EXPECT_FALSE(
        LoadSettingsFor(L"SorvISP.exe", PlatformProfileReader(), settings, engine, message));
    EXPECT_EQ(message, L"General file access failure.\r\n");
    EXPECT_EQ(settings.portSetting, 42);
}

// Here the folder exists but holds no Config.ini. Both values differ from the defaults, so a load
// that reset the settings before failing would show; the table starts from fresh settings and
// can't tell.
TEST(SettingsTest, FailedLoadKeepsWhatSettingsHeld) {
    test::TempDir dir;
    Settings settings;
    settings.vendor = GFX_INTEL;
    settings.fwFilePath = L"kept.bin";
    IspEngine engine;
    std::wstring message;
    EXPECT_FALSE(LoadSettingsFor(dir.PathOf(L"SorvISP.exe"), PlatformProfileReader(), settings,
                                 engine, message));
    EXPECT_EQ(settings.vendor, GFX_INTEL);
    EXPECT_EQ(settings.fwFilePath, L"kept.bin");
}

TEST(ResolveSettingPathTest, ColonMeansFullPathElseProgramFolder) {
#ifdef _WIN32
    const std::wstring folder = L"C:\\Tools\\Sorv\\";
    EXPECT_EQ(ResolveSettingPath(folder, L"drivers\\isp.bin"), folder + L"drivers\\isp.bin");
    // A leading backslash does not make a path full, nor does a server path below: both are
    // appended to the folder unchanged, doubled separator included.
    EXPECT_EQ(ResolveSettingPath(folder, L"\\isp.bin"), folder + L"\\isp.bin");
    EXPECT_EQ(ResolveSettingPath(folder, L"\\\\server\\share\\fw.bin"),
              folder + L"\\\\server\\share\\fw.bin");
    EXPECT_EQ(ResolveSettingPath(folder, L"D:\\fw\\main.bin"), L"D:\\fw\\main.bin");
#else
    const std::wstring folder = L"/opt/sorv/";
    // Backslashes become slashes in a relative path, but a path with a colon is kept as written,
    // backslashes too.
    EXPECT_EQ(ResolveSettingPath(folder, L"drivers\\isp.bin"), folder + L"drivers/isp.bin");
    EXPECT_EQ(ResolveSettingPath(folder, L"/srv/fw/main.bin"), L"/srv/fw/main.bin");
    EXPECT_EQ(ResolveSettingPath(folder, L"D:\\fw\\main.bin"), L"D:\\fw\\main.bin");
#endif
}

// The setter lifts even 1 to 500, so ignoring values up to 100 belongs to the settings load, not
// to this call. Zero stays zero. The limit has to apply before narrowing to 16 bits: 65536 cut
// down first would become 0 instead of 30000.
TEST(FlashEraseTimeTest, ClampsToHalfASecondAndThirtySeconds) {
    const struct {
        uint32_t in;
        uint16_t stored;
    } cases[] = {{0, 0},         {1, 500},           {101, 500},     {499, 500},
                 {500, 500},     {12345, 12345},     {30000, 30000}, {30001, 30000},
                 {65536, 30000}, {0xFFFFFFFF, 30000}};
    for (const auto& c : cases) {
        IspEngine engine;
        engine.SetFlashEraseTime(c.in);
        EXPECT_EQ(engine.flashEraseTime, c.stored) << c.in;
    }
}

}  // namespace
}  // namespace sorv
