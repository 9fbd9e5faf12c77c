#include "cli/output/trace_file.h"

#include <fmt/format.h>
#include <zlib.h>

#include "platform/files.h"
#include "platform/native_path.h"

namespace sorv::cli {
namespace {

// A trace is a few MB for a run; these are far beyond any.
constexpr uint64_t kMaxTraceFileSize = 1ull << 30;
constexpr uint64_t kMaxUnpackedSize = 256ull << 20;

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
                problem = fmt::format("holds more than {} bytes of text", kMaxUnpackedSize);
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
    if (info.size > kMaxTraceFileSize) {
        problem = fmt::format("is larger than {} bytes", kMaxTraceFileSize);
        return nullptr;
    }
    auto lines = std::make_unique<TraceFileLines>(path);
    if (!lines->Rewind(problem)) return nullptr;
    return lines;
}

}  // namespace sorv::cli
