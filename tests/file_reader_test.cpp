#include <gtest/gtest.h>

#include "images/file_reader.h"
#include "tests/support/temp_dir.h"

namespace sorv {
namespace {

TEST(FileReaderTest, ReadsTheWholeFileAndKeepsItUntilTheNextRead) {
    test::TempDir dir;
    dir.Write(L"big.bin", std::string(70000, 'x'));
    FileReader reader(kDriverFileTexts);
    uint32_t size = 0;
    std::wstring message = L"old";
    ASSERT_TRUE(reader.Read(dir.PathOf(L"big.bin"), size, message));
    EXPECT_EQ(size, 70000u);  // full size, even past 16 bits
    EXPECT_EQ(message, L"");
    EXPECT_EQ(reader.Bytes().size(), 70000u);
    EXPECT_EQ(reader.Bytes()[69999], 'x');

    EXPECT_FALSE(reader.Read(dir.PathOf(L"missing.bin"), size, message));
    EXPECT_EQ(message, L"Open driver file failed!\r\n");
}

TEST(FileReaderTest, MissingFileAndFolderCannotBeOpened) {
    test::TempDir dir;
    uint32_t size = 0;
    std::wstring message;
    EXPECT_FALSE(ReadFwFile(dir.PathOf(L"nope.bin"), size, message));
    EXPECT_EQ(message, L"Open FW file failed!\r\n");
    std::wstring folder = dir.Folder();
    folder.pop_back();
    EXPECT_FALSE(ReadDriverFile(folder, size, message));
    EXPECT_EQ(message, L"Open driver file failed!\r\n");
    EXPECT_FALSE(ReadFwFile(dir.Folder(), size, message));
    EXPECT_EQ(message, L"Open FW file failed!\r\n");
}

TEST(FileReaderTest, EmptyFileReadsAsZeroBytes) {
    test::TempDir dir;
    dir.Write(L"empty.bin", "");
    uint32_t size = 99;
    std::wstring message;
    EXPECT_TRUE(ReadFwFile(dir.PathOf(L"empty.bin"), size, message));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(FwFileReader().Bytes().empty());
}

}  // namespace
}  // namespace sorv
