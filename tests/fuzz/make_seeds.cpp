// Writes sample images as seed corpora: make_seeds DRIVER_DIR FW_DIR
#include <cstdio>
#include <string>
#include <vector>

#include "images/sample_images.h"

namespace {

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds DRIVER_DIR FW_DIR\n");
        return 2;
    }
    const std::string driverDir = argv[1];
    const std::string fwDir = argv[2];
    bool ok = Write(driverDir + "/one.bin", sorv::MakeSampleDriver({}));
    ok &= Write(driverDir + "/four.bin", sorv::MakeSampleDriver({.segments = {100, 2000, 30, 7}}));
    ok &= Write(driverDir + "/full.bin", sorv::MakeSampleDriver({.segments = {32760}}));
    ok &= Write(fwDir + "/one.bin", sorv::MakeSampleFw({.segments = {524400}}));
    ok &= Write(
        fwDir + "/eight.bin",
        sorv::MakeSampleFw({.segments = {70000, 70000, 70000, 70000, 70000, 70000, 70000, 70000},
                            .trailingBytes = 100}));
    return ok ? 0 : 1;
}
