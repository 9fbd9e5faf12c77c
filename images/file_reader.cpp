/*
 * Loads a whole file into a new buffer and hands it to the reader only once every byte has
 * arrived. Each failure returns false with a message built from the reader's own texts. The free
 * functions go through two process-wide readers, each keeping its own latest file.
 */
#include "images/file_reader.h"

#include <new>
#include <vector>

#include "platform/files.h"

namespace sorv {
namespace {

// A short read is tried again this many times before the file counts as
// unreadable.
constexpr int kExtraReads = 5;
constexpr uint64_t kMaxFileSize = kMaxImageFileSize;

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
    // From here on the reader has let go of its earlier file, even if this read fails; a file that
    // cannot be opened leaves it in place.
    buffer_.clear();
    if (!length) {
        message = texts_.allocFailed;
        return false;
    }
    // Must come before the narrowing to 32 bits, which would turn 4294967297 bytes into 1.
    if (*length > kMaxFileSize) {
        message = WithReason(texts_.allocFailed, L"the file has " + std::to_wstring(*length) +
                                                     L" bytes, more than any image (" +
                                                     std::to_wstring(kMaxFileSize) + L")");
        return false;
    }
    size = static_cast<uint32_t>(*length);
    std::shared_ptr<std::vector<uint8_t>> buffer;
    try {
        buffer = std::make_shared<std::vector<uint8_t>>(size);
    } catch (const std::bad_alloc&) {
        message = texts_.allocFailed;
        return false;
    }
    uint8_t* bytes = buffer->data();
    uint32_t got = static_cast<uint32_t>(file.Read(bytes, size));
    // Each retry goes on where the last read stopped: with 60 of 100 bytes in, it asks for 40 at
    // offset 60. An empty file needs no retry and succeeds with an empty buffer.
    for (int retry = 0; got < size && retry < kExtraReads; ++retry) {
        got += static_cast<uint32_t>(file.Read(bytes + got, size - got));
    }
    if (got < size) {
        message = WithReason(texts_.readFailed, L"the file ended after " + std::to_wstring(got) +
                                                    L" of " + std::to_wstring(size) + L" bytes");
        return false;
    }
    buffer_ = ImageBytes(std::move(buffer));
    return true;
}

FileReader& DriverFileReader() {
    // Built on the first call and then shared by all callers, so a later read replaces what this
    // reader holds.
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
