#include "images/file_reader.h"

#include <new>

#include "platform/files.h"

namespace sorv {
namespace {

// A short read is tried again this many times before the file counts as
// unreadable.
constexpr int kExtraReads = 5;
// Larger files are not images of either kind; they are refused as buffers
// that cannot be had.
constexpr uint64_t kMaxFileSize = 0x7FFFFFFF;

}  // namespace

bool FileReader::Read(const std::wstring& path, uint32_t& size, std::wstring& message) {
    message.clear();
    ReadOnlyFile file;
    if (!file.Open(path)) {
        message = texts_.openFailed;
        return false;
    }
    const auto length = file.Size();
    buffer_.reset();
    size_ = 0;
    if (!length || *length > kMaxFileSize) {
        message = texts_.allocFailed;
        return false;
    }
    size = static_cast<uint32_t>(*length);
    buffer_.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (!buffer_) {
        message = texts_.allocFailed;
        return false;
    }
    uint32_t got = static_cast<uint32_t>(file.Read(buffer_.get(), size));
    for (int retry = 0; got < size && retry < kExtraReads; ++retry) {
        got += static_cast<uint32_t>(file.Read(buffer_.get() + got, size - got));
    }
    if (got < size) {
        buffer_.reset();
        message = texts_.readFailed;
        return false;
    }
    size_ = size;
    return true;
}

FileReader& DriverFileReader() {
    static FileReader reader(kDriverFileTexts);
    return reader;
}

FileReader& FwFileReader() {
    static FileReader reader(kFwFileTexts);
    return reader;
}

bool ReadDriverFile(const std::wstring& path, uint32_t& size, std::wstring& message) {
    return DriverFileReader().Read(path, size, message);
}

bool ReadFwFile(const std::wstring& path, uint32_t& size, std::wstring& message) {
    return FwFileReader().Read(path, size, message);
}

}  // namespace sorv
