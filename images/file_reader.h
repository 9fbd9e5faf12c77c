#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "images/image_bytes.h"

namespace sorv {

// Larger files are not images of either kind (the chip's flash holds at most
// 64 MB); they are refused as buffers that cannot be had, without reading.
inline constexpr uint64_t kMaxImageFileSize = uint64_t{64} << 20;

// The failure texts of one kind of image file.
struct ReaderTexts {
    const wchar_t* openFailed;
    const wchar_t* allocFailed;
    const wchar_t* readFailed;
};

inline constexpr ReaderTexts kDriverFileTexts{L"Open driver file failed!\r\n",
                                              L"Allocate driver buffer error!\r\n",
                                              L"Read driver file error!\r\n"};
inline constexpr ReaderTexts kFwFileTexts{
    L"Open FW file failed!\r\n", L"Allocate FW buffer error!\r\n", L"Read FW file error!\r\n"};

// Reads one whole file into a buffer of its own, which it keeps until it
// reads again and shares with whoever keeps the image.
class FileReader {
  public:
    explicit FileReader(const ReaderTexts& texts) : texts_(texts) {}

    // The message is cleared first and receives the failure text, if any.
    bool Read(const std::wstring& path, uint32_t& size, std::wstring& message);
    std::span<const uint8_t> Bytes() const { return buffer_.Span(); }
    // The bytes last read, the reader's own buffer itself.
    const ImageBytes& Shared() const { return buffer_; }

  private:
    const ReaderTexts& texts_;
    ImageBytes buffer_;
};

// The program's two readers, one per kind of file.
FileReader& DriverFileReader();
FileReader& FwFileReader();
bool ReadDriverFile(const std::wstring& path, uint32_t& size, std::wstring& message);
bool ReadFwFile(const std::wstring& path, uint32_t& size, std::wstring& message);

}  // namespace sorv
