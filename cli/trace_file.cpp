/*
 * Reads a trace into memory once the path's kind and size have passed, and unpacks it when its
 * first two bytes are the gzip signature. Any other content is returned as it is, whatever the
 * file is called. On failure, problem gets a phrase without a subject, to follow the file's name.
 */
#include "cli/trace_file.h"

#include <fmt/format.h>
#include <zlib.h>

#include "platform/files.h"
#include "platform/native_path.h"

namespace sorv::cli {
namespace {

// A trace is a few MB for a run; these are far beyond any.
constexpr uint64_t kMaxTraceFileSize = 1ull << 30;
constexpr uint64_t kMaxUnpackedSize = 256ull << 20;

bool Gzipped(const std::string& bytes) {
    return bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0x1F &&
           static_cast<uint8_t>(bytes[1]) == 0x8B;
}

std::optional<std::string> Gunzip(const std::string& packed, std::string& problem) {
    z_stream z{};
    // 16: a gzip header and trailer around the deflate stream.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        problem = "cannot be unpacked (zlib did not start)";
        return std::nullopt;
    }
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    // The narrowing to uInt loses nothing, because ReadTraceFile has already held the packed size
    // to 1 GiB.
    z.avail_in = static_cast<uInt>(packed.size());
    int status = Z_OK;
    char chunk[1 << 16];
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
        // Tested after each chunk of at most 64 KiB, so the output passes the cap by less than one
        // chunk before it is dropped.
        if (out.size() > kMaxUnpackedSize) {
            inflateEnd(&z);
            problem = fmt::format("unpacks to more than {} bytes", kMaxUnpackedSize);
            return std::nullopt;
        }
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    // Z_STREAM_END comes only after the gzip trailer has matched; a file cut short runs out of
    // input, ends the loop with Z_BUF_ERROR and is refused here.
    if (status != Z_STREAM_END) {
        problem = "is a damaged gzip file";
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<std::string> ReadTraceFile(const std::wstring& path, std::string& problem) {
    const FileInfo info = InspectPath(path);
    if (const std::wstring why = FileKindProblem(info); !why.empty()) {
        problem = DisplayText(why);
        return std::nullopt;
    }
    if (info.size > kMaxTraceFileSize) {
        problem = fmt::format("is larger than {} bytes", kMaxTraceFileSize);
        return std::nullopt;
    }
    auto bytes = ReadWholeFile(path, kMaxTraceFileSize);
    if (!bytes) {
        problem = "cannot be read";
        return std::nullopt;
    }
    if (!Gzipped(*bytes)) return bytes;
    return Gunzip(*bytes, problem);
}

}  // namespace sorv::cli
