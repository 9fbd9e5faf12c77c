// Writes seed corpora: make_seeds DRIVER_DIR FW_DIR [SETTINGS_DIR CHIP_DIR DDC_DIR
// [COMMAND_LINE_DIR HISTORY_DIR [PACKAGE_DIR]]]
#include <cstdio>
#include <string>
#include <vector>

#include "images/package_crypto.h"
#include "images/package_manifest.h"
#include "images/package_writer.h"
#include "images/sample_images.h"

namespace {

// Writes the text byte for byte: binary mode and an explicit length keep the NULs and CRLFs some
// seeds contain. The close comes first in the return expression, so the file is closed after a
// short write too, and a failed close, where buffered data may be lost, counts as failure.
bool WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// The same for raw bytes. An empty vector leaves an empty file and succeeds, since fwrite then
// returns 0, which equals the size.
bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Directories come in whole groups: 2, 5, 7 or 8 of them after the program name. The tests of
    // argc below rely on this, so argc >= 6 means argv[3] to argv[5] all exist.
    if (argc != 3 && argc != 6 && argc != 8 && argc != 9) {
        std::fprintf(stderr,
                     "usage: make_seeds DRIVER_DIR FW_DIR [SETTINGS_DIR CHIP_DIR DDC_DIR "
                     "[COMMAND_LINE_DIR HISTORY_DIR [PACKAGE_DIR]]]\n");
        return 2;
    }
    const std::string driverDir = argv[1];
    const std::string fwDir = argv[2];
    // Results are gathered with &= rather than &&, so a failed write does not keep the later seeds
    // from being tried.
    bool ok = Write(driverDir + "/one.bin", sorv::MakeSampleDriver({}));
    ok &= Write(driverDir + "/four.bin", sorv::MakeSampleDriver({.segments = {100, 2000, 30, 7}}));
    // One segment of 32760 bytes, 8 below 32768, the largest file size the driver fuzzer lets the
    // check accept.
    ok &= Write(driverDir + "/full.bin", sorv::MakeSampleDriver({.segments = {32760}}));
    ok &= Write(fwDir + "/one.bin", sorv::MakeSampleFw({.segments = {524400}}));
    // Eight segments of 70000 bytes make 560000 in all. Each is longer than 65535, so its length
    // does not fit in 16 bits.
    ok &= Write(
        fwDir + "/eight.bin",
        sorv::MakeSampleFw({.segments = {70000, 70000, 70000, 70000, 70000, 70000, 70000, 70000},
                            .trailingBytes = 100}));
    if (argc >= 6) {
        // The SimulatedChip line matters: the settings fuzzer goes on to the knob parser just when
        // that setting is not empty.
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
        // The leading 0x08 is the split byte: min(8, 17 - 1) = 8, so the bytes from 0x6E to 0x76
        // become the device's reply and the 8 from 0x51 to 0x71 the request.
        ok &= Write(std::string(argv[5]) + "/probe.bin",
                    {0x08, 0x6E, 0x85, 0x02, 0x00, 0x00, 0x00, 0x0C, 0x76, 0x51, 0x85, 0xC2, 0x00,
                     0x00, 0x03, 0x0A, 0x71});
    }
    if (argc >= 8) {
        // Argument vectors, each word ended by NUL as the fuzzer splits them.
        using namespace std::string_literals;
        // The s suffix keeps the embedded NULs, where a plain literal would end at the first. An
        // octal escape takes up to three digits, so a digit after a NUL needs care: "\0002.1.7"
        // spells out all three, and the history line breaks its literal before the 3.
        const std::string lines[] = {
            "update\0--config\0s/Config.ini\0--sim\0clock=virtual\0--log=\0--linkcheck"s,
            "scan\0--port\0\0--json"s,
            "--json\0-x"s,
            "--verbose\0update\0--all\0--jobs\00x10\0--events\0-\0--skip-current"s,
            "check\0--driver\0a.bin\0b.bin\0--\0-c.bin"s,
            "sample\0--version\0002.1.7\0--fw-size=0x100\0-qv"s,
            "history\0--last\0"
            "3\0--history=h.jsonl"s,
            "help\0sim"s,
            "linkcheck\0--reads\0-5\0--sim\0a\x01\xff"s,
        };
        // Long words, so that inputs of this size are tried (libFuzzer's
        // -max_len follows the longest seed).
        ok &= WriteText(std::string(argv[6]) + "/long",
                        "scan\0--"s + std::string(40000, 'x') + "\0--log="s);
        // The nine vectors become args0 to args8, numbered by position.
        int n = 0;
        for (const std::string& line : lines)
            ok &= WriteText(std::string(argv[6]) + "/args" + std::to_string(n++), line);
        const std::string record =
            R"({"time":"2026-01-01T10:00:00","verb":"update","backend":"sim","port":1,)"
            R"("chipBefore":{"name":"Sorv_5100","mode":"iROM","fwVersion":null},)"
            R"("fwVersion":"2.001.007","result":"failed","durationMs":15000,)"
            R"("error":{"code":7,"text":"Waiting for F/W validation timed out!
reason"}})";
        const std::string check =
            R"({"time":"2026-01-01T10:01:00","verb":"linkcheck","backend":"linux","port":2,)"
            R"("result":"poor","linkCheck":{"verdict":"poor","reason":"3 of 200 reads failed"}})";
        // After the two records come valid JSON that is no object (42), an object cut off after
        // its first key, and a record ended by CRLF.
        ok &= WriteText(std::string(argv[7]) + "/history.jsonl",
                        record + "\n" + check + "\n42\n{\"time\":\n" + record + "\r\n");
        // The brackets balance, so the value is well-formed JSON nested 100 deep under "error";
        // the next seed goes 20000 deep under "chipBefore", which costs a reader that recurses
        // once per level far more stack.
        ok &= WriteText(std::string(argv[7]) + "/nested.jsonl",
                        record + "\n" + R"({"time":"t","result":"x","error":)" +
                            std::string(100, '[') + std::string(100, ']') + "}\n");
        ok &= WriteText(std::string(argv[7]) + "/deep.jsonl",
                        record + "\n" + R"({"time":"t","result":"x","chipBefore":)" +
                            std::string(20000, '[') + std::string(20000, ']') + "}\n");
    }
    if (argc == 9) {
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
        // Files and roles are matched by position: driver.bin, fw.bin and notes.txt take the
        // driver, firmware and notes roles in that order.
        const auto files =
            sorv::PackageFiles(m, {{"driver.bin", small}, {"fw.bin", small}, {"notes.txt", {'n'}}},
                               {sorv::kRoleDriver, sorv::kRoleFw, sorv::kRoleNotes});
        const std::string manifest = sorv::ManifestText(m);
        // A constant text, not computed from the manifest above, so changing the manifest does not
        // change it.
        const std::string signature =
            "untrusted comment: "
            "x\nRUSsUvymZDa9f472kK/62lBI1TCCa3cfKolj3Rql9TRBmkdiXPHjKH9mZyP7e02vL"
            "kGZ7NRY7Wm5IcywVUok+LoZ2Tn4DQYZogo=\ntrusted comment: "
            "release\n689ap5h8hwS9mwEq/1gmtVUZ"
            "MpDvPmy9bv6TbJ3ZkYSeRZc8mOhTuedzkyO/pOxY1XBSuPJmB7/La9i1uvjcAA==\n";
        ok &= Write(std::string(argv[8]) + "/package.zip",
                    sorv::WritePackage({manifest.begin(), manifest.end()}, signature, files, 0));
    }
    // 1 means that at least one seed could not be written, 2 above that the arguments were wrong.
    // Seeds already written stay in place.
    return ok ? 0 : 1;
}
