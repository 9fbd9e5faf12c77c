#include "images/file_reader.h"

#include <new>

#include "platform/files.h"

namespace sorv {
namespace {

// A short read is tried again this many times before the file counts as
// unreadable.
constexpr int kExtraReads = 5;
// Larger files are not images of either kind (the chip's flash holds at most
// 64 MB); they are refused as buffers that cannot be had, without reading.
constexpr uint64_t kMaxFileSize = uint64_t{64} << 20;

// The reader's own text, then why on the next line.
std::wstring WithReason(const wchar_t* text, const std::wstring& reason) {
    return reason.empty() ? std::wstring(text) : text + reason + L"\r\n";
}

}  // namespace

bool FileReader::Read(const std::wstring& path, uint32_t& size, std::wstring& message) {
    message.clear();
    ReadOnlyFile file;
    if (!file.Open(path)) {
        message = WithReason(texts_.openFailed, file.Problem());
        return false;
    }
    const auto length = file.Size();
    buffer_.reset();
    size_ = 0;
    if (!length) {
        message = texts_.allocFailed;
        return false;
    }
    if (*length > kMaxFileSize) {
        message = WithReason(texts_.allocFailed, L"the file has " + std::to_wstring(*length) +
                                                     L" bytes, more than any image (" +
                                                     std::to_wstring(kMaxFileSize) + L")");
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
        message = WithReason(texts_.readFailed, L"the file ended after " + std::to_wstring(got) +
                                                    L" of " + std::to_wstring(size) + L" bytes");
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
