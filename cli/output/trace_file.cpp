#include "cli/output/trace_file.h"

#include <fmt/format.h>
#include <zlib.h>

#include <optional>

#include "images/file_reader.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace sorv::cli {
namespace {

// The text of the largest update the tool can make: a F/W image as large as
// the reader takes and the largest ISP driver, every 16 bytes one payload
// write whose record is at most kPayloadRecordBytes long (130 with a time
// of 27 hours), and the rest of the run (scan, handshakes, each window's
// polls, an erase's) far within kRestOfRunBytes.
constexpr uint64_t kPayloadRecordBytes = 160;
constexpr uint64_t kMaxDriverFileSize = 32ull << 10;
constexpr uint64_t kRestOfRunBytes = 64ull << 20;
constexpr uint64_t kMaxUnpackedSize =
    (kMaxImageFileSize + kMaxDriverFileSize) / 16 * kPayloadRecordBytes + kRestOfRunBytes;
// A plain trace is its text; a gzip'd one is smaller.
constexpr uint64_t kMaxTraceFileSize = kMaxUnpackedSize;
constexpr uint8_t kGzipMagic[] = {0x1f, 0x8b};

std::string TooMuchText() {
    return fmt::format("holds more than {} bytes of text", kMaxUnpackedSize);
}

// Deflate packs at most this many bytes of text into one.
constexpr uint64_t kMaxDeflateRatio = 1032;

// What a gzip file says it unpacks to: its last member's length (modulo
// 4 GiB) in its last four bytes; nullopt for a file that is no gzip file,
// or one that says more than its size could unpack to (a damaged file,
// which reading names as such).
std::optional<uint64_t> GzipTextSize(const std::wstring& path, uint64_t size) {
    ReadOnlyFile file;
    if (size < 18 || !file.Open(path)) return std::nullopt;
    uint8_t head[2] = {};
    if (file.Read(head, 2) != 2 || head[0] != kGzipMagic[0] || head[1] != kGzipMagic[1])
        return std::nullopt;
    uint8_t tail[4] = {};
    if (!file.Seek(size - 4) || file.Read(tail, 4) != 4) return std::nullopt;
    const uint64_t text = uint64_t{tail[0]} | uint64_t{tail[1]} << 8 | uint64_t{tail[2]} << 16 |
                          uint64_t{tail[3]} << 24;
    if (text > size * kMaxDeflateRatio) return std::nullopt;
    return text;
}

// zlib reads a plain file as it is, and a gzip file member after member.
class TraceFileLines final : public TraceLines {
  public:
    explicit TraceFileLines(std::wstring path) : path_(std::move(path)) {}
    ~TraceFileLines() override {
        if (file_ != nullptr) gzclose(file_);
    }

    bool Rewind(std::string& problem) override {
        if (file_ != nullptr) gzclose(file_);
#ifdef _WIN32
        file_ = gzopen_w(path_.c_str(), "rb");
#else
        file_ = gzopen(NativePathBytes(path_).c_str(), "rb");
#endif
        read_ = 0;
        if (file_ == nullptr) {
            problem = "cannot be read";
            return false;
        }
        gzbuffer(file_, 1 << 16);
        return true;
    }

    bool Next(std::string& line, bool& unended, std::string& problem) override {
        line.clear();
        unended = false;
        if (file_ == nullptr) return false;
        char chunk[1 << 16];
        for (;;) {
            const char* got = gzgets(file_, chunk, sizeof chunk);
            if (got == nullptr) {
                int code = Z_OK;
                const char* why = gzerror(file_, &code);
                if (code != Z_OK && code != Z_STREAM_END) {
                    problem = code == Z_BUF_ERROR || code == Z_DATA_ERROR
                                  ? "is a damaged gzip file"
                                  : fmt::format("cannot be read ({})", why);
                    return false;
                }
                // The end: a last line without its line end was cut short.
                unended = !line.empty();
                return !line.empty();
            }
            // What gzgets gave, NUL bytes included: its place moved by that much.
            const z_off_t at = gztell(file_);
            const auto n = static_cast<size_t>(at - read_);
            read_ = at;
            if (static_cast<uint64_t>(at) > kMaxUnpackedSize) {
                problem = TooMuchText();
                return false;
            }
            line.append(got, n);
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
        }
    }

  private:
    std::wstring path_;
    gzFile file_ = nullptr;
    z_off_t read_ = 0;  // bytes unpacked so far
};

}  // namespace

std::unique_ptr<TraceLines> OpenTraceFile(const std::wstring& path, std::string& problem) {
    const FileInfo info = InspectPath(path);
    if (const std::wstring why = FileKindProblem(info); !why.empty()) {
        problem = DisplayText(why);
        return nullptr;
    }
    // Refused before reading: a plain trace by its size, a gzip'd one by
    // what it says it unpacks to (several members, or more than 4 GiB, stop
    // at the cap as they are read).
    const std::optional<uint64_t> text = GzipTextSize(path, info.size);
    if (info.size > kMaxTraceFileSize || (text && *text > kMaxUnpackedSize)) {
        problem = TooMuchText();
        return nullptr;
    }
    auto lines = std::make_unique<TraceFileLines>(path);
    if (!lines->Rewind(problem)) return nullptr;
    return lines;
}

}  // namespace sorv::cli
