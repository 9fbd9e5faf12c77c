/*
 * Gives a test a uniquely named folder under the system's temporary directory, with file access by
 * names relative to it. The constructor creates the folder and the destructor deletes the whole
 * tree.
 */
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/native_path.h"
#include "platform/path.h"

namespace sorv::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    // The counter separates folders made in this process within one clock tick.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path dir = fs::temp_directory_path() /
                         ("sorv-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    folder_ = dir.wstring();
    if (!folder_.ends_with(kPathSeparator)) folder_ += kPathSeparator;
}

TempDir::~TempDir() {
    // With an error code, remove_all reports a failed deletion here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(FsPath(folder_), ignored);
}

void TempDir::Write(const std::wstring& name, const std::string& bytes) const {
    std::filesystem::create_directories(FsPath(PathOf(name)).parent_path());
    std::ofstream out(FsPath(PathOf(name)), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, so use Exists to tell it from an empty
// one.
std::string TempDir::Read(const std::wstring& name) const {
    std::ifstream in(FsPath(PathOf(name)), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TempDir::Exists(const std::wstring& name) const {
    return fs::exists(FsPath(PathOf(name)));
}

}  // namespace sorv::test
