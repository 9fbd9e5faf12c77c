#include <gtest/gtest.h>

#include <filesystem>

#include "engine/isp_engine.h"
#include "images/file_reader.h"
#include "images/sample_images.h"
#include "platform/native_path.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace sorv {
namespace {

TEST(FileReaderTest, ReadsTheWholeFileAndKeepsItUntilTheNextRead) {
    test::TempDir dir;
    dir.Write(L"big.bin", std::string(70000, 'x'));
    FileReader reader(kDriverFileTexts);
    uint32_t size = 0;
    // Starts non-empty to show that a successful read clears the message of an earlier one.
    std::wstring message = L"old";
    ASSERT_TRUE(reader.Read(dir.PathOf(L"big.bin"), size, message));
    EXPECT_EQ(size, 70000u);  // full size, even past 16 bits
    EXPECT_EQ(message, L"");
    EXPECT_EQ(reader.Bytes().size(), 70000u);
    EXPECT_EQ(reader.Bytes()[69999], 'x');

    EXPECT_FALSE(reader.Read(dir.PathOf(L"missing.bin"), size, message));
    EXPECT_EQ(message, L"Open driver file failed!\r\ndoes not exist\r\n");
}

// The file is read once: every engine that takes the image holds the
// reader's own buffer, however many chips a station updates, and keeps it
// after the reader moves on. Bytes that are no reader's are copied once.
TEST(FileReaderTest, EnginesHoldTheReadersBufferUncopied) {
    test::TempDir dir;
    const std::vector<uint8_t> fw = MakeSampleFw({});
    dir.Write(L"fw.bin", std::string(fw.begin(), fw.end()));
    FileReader reader(kFwFileTexts);
    uint32_t size = 0;
    std::wstring message;
    ASSERT_TRUE(reader.Read(dir.PathOf(L"fw.bin"), size, message));
    const uint8_t* read = reader.Bytes().data();
    std::vector<IspEngine> engines(16);
    for (IspEngine& engine : engines) {
        FwImageInfo info;
        ASSERT_TRUE(engine.LoadFwImage(reader.Shared(), info));
        EXPECT_EQ(engine.fwImage.data(), read);
        EXPECT_EQ(engine.fwPayloadLength, fw.size());
    }
    EXPECT_EQ(reader.Shared().Holders(), 17);

    dir.Write(L"other.bin", "other");
    ASSERT_TRUE(reader.Read(dir.PathOf(L"other.bin"), size, message));
    EXPECT_EQ(engines[0].fwImage.Holders(), 16);
    EXPECT_EQ(engines[0].fwImage.Vector(), fw);
    for (IspEngine& engine : engines)
        engine.ReleaseImages();

    // A refused image is held by no engine; bytes of no reader are copied.
    ASSERT_TRUE(reader.Read(dir.PathOf(L"fw.bin"), size, message));
    IspEngine engine;
    FwImageInfo info;
    const std::vector<uint8_t> driver = MakeSampleDriver({});
    EXPECT_FALSE(engine.LoadIspDriverImage(reader.Shared()));
    EXPECT_TRUE(engine.ispDriverImage.empty());
    EXPECT_EQ(reader.Shared().Holders(), 1);
    ASSERT_TRUE(engine.LoadFwImage(fw.data(), static_cast<uint32_t>(fw.size()), info));
    EXPECT_NE(engine.fwImage.data(), fw.data());
    EXPECT_EQ(engine.fwImage.Holders(), 1);
}

// The reader's own text, then why on the next line.
TEST(FileReaderTest, WhatCannotBeReadSaysWhy) {
    test::TempDir dir;
    uint32_t size = 0;
    std::wstring message;
    EXPECT_FALSE(ReadFwFile(dir.PathOf(L"nope.bin"), size, message));
    EXPECT_EQ(message, L"Open FW file failed!\r\ndoes not exist\r\n");
    std::wstring folder = dir.Folder();
    // The folder is tried without its last character and then whole, and both must be refused as a
    // folder.
    folder.pop_back();
    EXPECT_FALSE(ReadDriverFile(folder, size, message));
    EXPECT_EQ(message, L"Open driver file failed!\r\nis a folder, not a file\r\n");
    EXPECT_FALSE(ReadFwFile(dir.Folder(), size, message));
    EXPECT_EQ(message, L"Open FW file failed!\r\nis a folder, not a file\r\n");

    // Larger than any image: refused from its size alone.
    dir.Write(L"huge.bin", "");
    // One byte over the limit: 64 << 20 is 67108864, so the file has 67108865 bytes. resize_file()
    // sets that size without the test writing the data.
    std::filesystem::resize_file(FsPath(dir.PathOf(L"huge.bin")), (uint64_t{64} << 20) + 1);
    EXPECT_FALSE(ReadFwFile(dir.PathOf(L"huge.bin"), size, message));
    EXPECT_EQ(message,
              L"Allocate FW buffer error!\r\nthe file has 67108865 bytes, more than any "
              L"image (67108864)\r\n");
#ifndef _WIN32
    // A FIFO with no writer is refused at once instead of blocking.
    ASSERT_EQ(mkfifo(NativePathBytes(dir.PathOf(L"fifo")).c_str(), 0600), 0);
    EXPECT_FALSE(ReadFwFile(dir.PathOf(L"fifo"), size, message));
    EXPECT_EQ(message, L"Open FW file failed!\r\nis a FIFO, not a regular file\r\n");
#endif
}

TEST(FileReaderTest, EmptyFileReadsAsZeroBytes) {
    test::TempDir dir;
    dir.Write(L"empty.bin", "");
    // Starts at 99 so that the 0 below must come from the read.
    uint32_t size = 99;
    std::wstring message;
    EXPECT_TRUE(ReadFwFile(dir.PathOf(L"empty.bin"), size, message));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(FwFileReader().Bytes().empty());
}

}  // namespace
}  // namespace sorv
