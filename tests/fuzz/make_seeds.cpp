// Writes seed corpora: make_seeds DRIVER_DIR FW_DIR [SETTINGS_DIR CHIP_DIR DDC_DIR
// [PACKAGE_DIR]]
#include <cstdio>
#include <string>
#include <vector>

#include "images/package_crypto.h"
#include "images/package_manifest.h"
#include "images/package_writer.h"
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
    if (argc != 3 && argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: make_seeds DRIVER_DIR FW_DIR [SETTINGS_DIR CHIP_DIR DDC_DIR "
                     "[PACKAGE_DIR]]\n");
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
    if (argc == 6) {
        const std::string settings =
            "[Firmware Update]\r\nNvidiaDeviceId=0x10\r\nFlashEraseTime=3000\r\n"
            "DriverFilePath=SorvISP_driver.bin\r\nFWFilePath=C:\\fw\\SorvISP_fw.bin\r\n"
            "NotDeleteLogFile=1\r\nOneStepProgramming=0\r\n"
            "SimulatedChip=app,fw=1.2.3,defer=0x50D@3:2,nv_display=0:dp+chip\r\n";
        ok &= Write(std::string(argv[3]) + "/config.ini", {settings.begin(), settings.end()});
        // An App-mode identification block, a CMDB answer, then a probe reply.
        ok &= Write(
            std::string(argv[4]) + "/app.bin",
            {0x00, 'T',  'X',  '5',  '1',  '0',  0x03, 0x11, 0x01, 0x02, 0x00, 0x00, 0xA1, 0x00,
             0x01, 0x05, 0x02, 0x03, 0x04, 0x08, 0x6E, 0x85, 0x02, 0x00, 0x00, 0x00, 0x0C, 0x76});
        ok &= Write(std::string(argv[5]) + "/probe.bin",
                    {0x08, 0x6E, 0x85, 0x02, 0x00, 0x00, 0x00, 0x0C, 0x76, 0x51, 0x85, 0xC2, 0x00,
                     0x00, 0x03, 0x0A, 0x71});
    }
    if (argc == 7) {
        // A package whose members are small, so that mutations reach the
        // manifest and the digests rather than a large image.
        sorv::Manifest m;
        m.name = "seed";
        m.fwVersion = 0x02010700;
        m.chips = {{"Sorv_5100", "plain", "1.1"}};
        m.iromAllowed = true;
        m.driverNeeded = true;
        m.oldest = 0x01000000;
        const std::vector<uint8_t> small = {'S', 'O', 'R', 'V'};
        const auto files =
            sorv::PackageFiles(m, {{"driver.bin", small}, {"fw.bin", small}, {"notes.txt", {'n'}}},
                               {sorv::kRoleDriver, sorv::kRoleFw, sorv::kRoleNotes});
        const std::string manifest = sorv::ManifestText(m);
        const std::string signature =
            "untrusted comment: "
            "x\nRUSsUvymZDa9f472kK/62lBI1TCCa3cfKolj3Rql9TRBmkdiXPHjKH9mZyP7e02vL"
            "kGZ7NRY7Wm5IcywVUok+LoZ2Tn4DQYZogo=\ntrusted comment: "
            "release\n689ap5h8hwS9mwEq/1gmtVUZ"
            "MpDvPmy9bv6TbJ3ZkYSeRZc8mOhTuedzkyO/pOxY1XBSuPJmB7/La9i1uvjcAA==\n";
        ok &= Write(std::string(argv[6]) + "/package.zip",
                    sorv::WritePackage({manifest.begin(), manifest.end()}, signature, files, 0));
    }
    return ok ? 0 : 1;
}
