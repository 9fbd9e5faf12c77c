/*
 * Checks which driver and firmware files the engine accepts, which payload length it derives from
 * their headers and which text it records on refusal. Two small builders make files with chosen
 * sizes and segment lengths, including inconsistent ones, and a table runs them through the
 * engine's load calls. Separate tests cover the firmware version, the state left by a failed load
 * after a good one, and the sample image makers that other tests rely on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/isp_engine.h"
#include "images/image_check.h"
#include "images/sample_images.h"
#include "tests/support/case_name.h"

namespace sorv {
namespace {

// A driver file of the given size whose header declares the given segments.
std::vector<uint8_t> Driver(size_t size, std::vector<uint16_t> segments) {
    // Byte 1 holds the number of entries, and 6-byte entries follow from offset 2. Driver(2048,
    // {100}) declares a payload of 2 + 6 + 100 = 108 bytes.
    std::vector<uint8_t> f(size, 0xEE);
    f[1] = static_cast<uint8_t>(segments.size());
    // The bound keeps an entry from being written past the end of a small file. The length sits in
    // the last two bytes of an entry, high byte first.
    for (size_t k = 0; k < segments.size() && 2 + 6 * k + 5 < size; ++k) {
        f[2 + 6 * k + 4] = static_cast<uint8_t>(segments[k] >> 8);
        f[2 + 6 * k + 5] = static_cast<uint8_t>(segments[k]);
    }
    return f;
}

// A F/W file of the given size declaring one segment, signed at size - 48.
std::vector<uint8_t> Fw(size_t size, uint32_t segment, uint8_t entries = 1) {
    std::vector<uint8_t> f(size, 0x00);
    // The entry count is set apart from the one segment written, so a header can claim more
    // entries than it fills; the others read as zero length.
    f[1] = entries;
    for (int i = 0; i < 4; ++i)
        f[4 + i] = static_cast<uint8_t>(segment >> (24 - 8 * i));
    // The signature's place is counted from the end of the file, not of the payload. Without the
    // guard, size - 48 would wrap around for a shorter file.
    if (size >= 48) std::memcpy(f.data() + size - 48, "SORV", 4);
    return f;
}

// The file is a function, so each image, some of them 600000 bytes, is built only when its case
// runs. A refused file must leave a payload length of 0.
struct CheckCase {
    const char* name;
    bool driver;
    std::function<std::vector<uint8_t>()> file;
    bool ok;
    const wchar_t* text;  // of a refusal, code 3
    uint32_t payload;
};

// Rows sit in pairs on both sides of a limit where there is one. The 2 KB floor applies to the
// driver's file size but not to its payload: 108 bytes, or 2 with no entries, are accepted.
const CheckCase kCases[] = {
    {"Driver2047", true, [] { return Driver(2047, {100}); }, false,
     L"ISP driver size (2047) not reasonable! (2KB ~ 32KB)", 0},
    {"Driver2048", true, [] { return Driver(2048, {100}); }, true, L"", 108},
    {"Driver32768", true, [] { return Driver(32768, {100}); }, true, L"", 108},
    {"Driver32769", true, [] { return Driver(32769, {100}); }, false,
     L"ISP driver size (32769) not reasonable! (2KB ~ 32KB)", 0},
    {"DriverLargerThan16Bits", true, [] { return Driver(70000, {100}); }, false,
     L"ISP driver size (70000) not reasonable! (2KB ~ 32KB)", 0},
    {"DriverNoEntries", true, [] { return Driver(4096, {}); }, true, L"", 2},
    {"DriverPayloadExactly32K", true,
     [] {
         // Two entries make a header of 2 + 12 = 14 bytes, so the total is 14 + 16384 + 16370 =
         // 32768, the largest accepted.
         return Driver(32768, {16384, 16384 - 14});
     },
     true, L"", 32768},
    {"DriverPayloadOneOver32K", true,
     [] {
         return Driver(32768, {16384, 16384 - 13});
     },
     false, L"ISP driver size (32769) from header not reasonable! (2KB ~ 32KB)", 0},
    {"DriverSumWrapsIn16Bits", true,
     [] {
         // The driver's payload length is kept in 16 bits: 65535 + 256 + 14 = 65805 becomes 269,
         // and the limits are applied to that value.
         return Driver(4096, {0xFFFF, 0x0100});
     },
     true, L"", (0xFFFF + 0x0100 + 14) & 0xFFFF},
    {"DriverPayloadBeyondFile", true, [] { return Driver(4096, {5000}); }, false,
     L"ISP driver payload length (5008) exceeds file size (4096)!", 0},
    {"DriverTooManyEntries", true,
     [] {
         return Driver(4096, {1, 1, 1, 1, 1});
     },
     false, L"ISP driver header has too many segments (5, at most 4)!", 0},
    {"Fw131071", false, [] { return Fw(131071, 600000); }, false,
     L"F/W BIN file size (131071) not reasonable!", 0},
    {"FwPayload524337", false, [] { return Fw(600000, 524337 - 8); }, false,
     L"F/W BIN file is not correct! File size (524337) not reasonable!", 0},
    {"FwPayload524338", false, [] { return Fw(600000, 524338 - 8); }, true, L"", 524338},
    {"FwPayloadBeyondFile", false, [] { return Fw(600000, 600000); }, false,
     L"F/W BIN payload length (600008) exceeds file size (600000)!", 0},
    {"FwHugeDeclaredSegments", false, [] { return Fw(600000, 0xFFFFFFF0); }, false,
     L"F/W BIN payload length (4294967288) exceeds file size (600000)!", 0},
    {"FwLengthWrapsIn32Bits", false,
     [] {
         // The sum is 14 + 2 GB + 2 GB, which is 14 in 32 bits and so falls below the smallest
         // accepted payload.
         auto f = Fw(600000, 0x80000000, 2);
         f[10] = 0x80;  // second entry, also 2 GB
         return f;
     },
     false, L"F/W BIN file is not correct! File size (14) not reasonable!", 0},
    {"FwWrappedLengthIsTheOneShown", false,
     [] {
         // 14 + 0xFFFFFFFF + 699987 is 700000 in the 32 bits the chip takes.
         auto f = Fw(600000, 0xFFFFFFFF, 2);
         const uint8_t second[] = {0x00, 0x0A, 0xAE, 0x53};
         std::memcpy(f.data() + 10, second, 4);
         return f;
     },
     false, L"F/W BIN payload length (700000) exceeds file size (600000)!", 0},
    {"FwTooManyEntries", false, [] { return Fw(600000, 600000, 9); }, false,
     L"F/W BIN header has too many segments (9, at most 8)!", 0},
    {"FwBadSignature", false,
     [] {
         // The payload of 550008 bytes passes the length checks, so the signature is the only
         // reason left to refuse the file.
         auto f = Fw(600000, 550000);
         const uint8_t sig[] = {0x00, 0x01, 0xAB, 0xFF};
         std::memcpy(f.data() + 600000 - 48, sig, 4);
         return f;
     },
     false, L"Signature of F/W BIN file is not correct! (00 01 AB FF)", 0},
};

class ImageCheckTest : public testing::TestWithParam<CheckCase> {};

// Loads one file through the engine, so that the verdict, the recorded error and the stored image
// are checked together. A refused image must not be kept, or a later step could send it.
TEST_P(ImageCheckTest, EngineLoadRecordsTheVerdict) {
    const CheckCase& c = GetParam();
    const auto file = c.file();
    IspEngine engine;
    FwImageInfo info;
    const bool ok = c.driver
                        ? engine.LoadIspDriverImage(file.data(), static_cast<uint32_t>(file.size()))
                        : engine.LoadFwImage(file.data(), static_cast<uint32_t>(file.size()), info);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(engine.LastErrorCode(), c.ok ? 0 : 3);
    EXPECT_EQ(engine.GetLastErrorText(), c.text);
    if (c.driver) {
        EXPECT_EQ(engine.ispDriverPayloadLength, c.payload);
        EXPECT_EQ(engine.ispDriverImage.empty(), !c.ok);
    } else {
        EXPECT_EQ(engine.fwPayloadLength, c.payload);
        EXPECT_EQ(engine.fwImage.empty(), !c.ok);
        EXPECT_EQ(info.type, c.ok ? FW_IMAGE_VALID : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ImageCheckTest, testing::ValuesIn(kCases),
                         test::CaseName<CheckCase>);

TEST(ImageCheckTest, FwVersionComesFromTheBytesBeforeThePayloadsEnd) {
    // The payload ends at 600014 and 1000 more bytes follow, so a version read relative to the end
    // of the file would come out different.
    const auto file =
        MakeSampleFw({.version = 0x0B64C800, .segments = {300000, 300000}, .trailingBytes = 1000});
    const ImageVerdict v = CheckFwImage(file);
    ASSERT_TRUE(v.ok) << std::string(v.text.begin(), v.text.end());
    EXPECT_EQ(v.payloadLength, 2u + 12 + 600000);
    EXPECT_EQ(v.fwVersion, 0x0B64C800u);
}

TEST(ImageCheckTest, FailedLoadAfterAGoodOneLeavesNoImage) {
    IspEngine engine;
    FwImageInfo info;
    const auto good = MakeSampleFw({});
    ASSERT_TRUE(engine.LoadFwImage(good.data(), static_cast<uint32_t>(good.size()), info));
    EXPECT_EQ(info.fwVersion, 0x02000100u);
    const auto bad = Fw(131071, 0);
    // The same info object is passed again, still holding the version of the good file; the failed
    // load has to reset it along with the engine's image and length.
    EXPECT_FALSE(engine.LoadFwImage(bad.data(), static_cast<uint32_t>(bad.size()), info));
    EXPECT_TRUE(engine.fwImage.empty());
    EXPECT_EQ(engine.fwPayloadLength, 0u);
    EXPECT_EQ(info.fwVersion, 0u);

    const auto driver = MakeSampleDriver({});
    ASSERT_TRUE(engine.LoadIspDriverImage(driver.data(), static_cast<uint32_t>(driver.size())));
    EXPECT_EQ(engine.LastErrorCode(), 0);  // a load clears the previous error
    // 60000 + 8 bytes exceed both the 32 KB limit and the 4096-byte file, so this load is refused
    // and must drop the good driver loaded just before.
    const auto badDriver = Driver(4096, {60000});
    EXPECT_FALSE(engine.LoadIspDriverImage(badDriver.data(), 4096));
    EXPECT_TRUE(engine.ispDriverImage.empty());
    EXPECT_EQ(engine.ispDriverPayloadLength, 0);
}

TEST(SampleImagesTest, SamplesPassTheirChecks) {
    // The segments cover an ordinary size, a payload of only 314 bytes, which the maker has to
    // bring up to the 2048-byte file minimum, and one that reaches the 32768-byte limit exactly.
    for (const auto& segments : {std::vector<uint16_t>{6000}, std::vector<uint16_t>{100, 200},
                                 std::vector<uint16_t>{32768 - 2 - 6}}) {
        const auto d = MakeSampleDriver({.segments = segments});
        const ImageVerdict v = CheckDriverImage(d);
        EXPECT_TRUE(v.ok);
        EXPECT_GE(d.size(), 2048u);
    }
    // The same options must give the same bytes, so tests can build an image twice and compare;
    // another seed must change the content.
    EXPECT_EQ(MakeSampleDriver({}), MakeSampleDriver({}));
    EXPECT_NE(MakeSampleDriver({.seed = 1}), MakeSampleDriver({.seed = 2}));
    // 655360 - 8 bytes of segment plus the 8-byte header give exactly 20 blocks of 32768, with
    // nothing added by the maker.
    const auto fw = MakeSampleFw({.segments = {32768 * 20 - 8}});
    EXPECT_EQ(fw.size(), 32768u * 20);
    EXPECT_TRUE(CheckFwImage(fw).ok);
}

}  // namespace
}  // namespace sorv
