/*
 * Runs the command-line program end to end, mostly with emulated drivers chosen by --vendor and
 * shaped by the comma-separated settings after --sim, and checks what a user would see. A test
 * builds an argument list, hands it to Run and compares the exit code, standard output and
 * standard error. In the cases here 0 means success, 1 an update that failed on a write, 2 a
 * refused argument or setting, and 3 a backend, chip or port that could not be reached. The last
 * tests leave --sim out and steer the backends through files, folders and an environment variable
 * instead. Files are written through the fixture's dir_, and tests that set an environment
 * variable must clear it again before they end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/program_name.h"
#include "platform/utf8.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_folder.h"
#include "tests/support/temp_dir.h"

namespace sorv {
namespace {

using test::ProgramResult;

// sorvisp with the vendor backends over their emulated drivers.
class CliVendorTest : public test::SampleFolderTest {};

// The number before the colon in nv_display is the GPU, and displays are numbered in the order
// given. The id shows both: GPU 1's second display is 0x80061101, with the GPU in the
// second-lowest byte and the display in the lowest.
TEST_F(CliVendorTest, ScanShowsEveryGpuAndDisplay) {
    const ProgramResult r = Run({"scan", "--vendor", "nvidia", "--sim",
                                 "clock=virtual,nv_gpus=2,nv_gpu_name=Test "
                                 "GPU,nv_driver=55123,nv_display=0:hdmi,nv_display=0:dp+off,"
                                 "nv_display=1:dp+conn=70/72,nv_display=1:dp+mst+chip"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole text is compared, so spacing, order and line ends count. Only the last display has
    // a chip: the ones before it show the lines for HDMI, for a disconnected output and for a
    // branch with two connectors whose ID cannot be read.
    EXPECT_EQ(r.out,
              "Graphics adapter initialization:\n"
              "  NVidia [Test GPU  Driver ver: 55123]: Init done\n"
              "  Num of GPU: 2\n"
              "     <GPU: 0>         DispId# 0x80061000: HDMI-A  ... not DP\n"
              "       DispId# 0x80061001: ... not connected!\n"
              "     ==> No available port!\n"
              "     <GPU: 1>         DispId# 0x80061100: Num of Connector = 2\n"
              "         0: DP_External\n"
              "         1: DP_Mini\n"
              "... Reading DPCD branch ID string failed!\n"
              "       DispId# 0x80061101: DP_External  [MST Root-Node]  NodeType: DP  ... OK\n"
              "Connected: NVidia port 0x80061101 (DP)\n");
}

// --port takes the id a backend's scan prints, drives that port, or names
// the ports the chip answers on.
TEST_F(CliVendorTest, PortTakesTheIdTheScanPrintsOnEveryBackend) {
    // Both displays carry a chip, so a test can only reach 0x80061001 or 0x80061000 at will if
    // --port really decides between them.
    const std::string nv = "clock=virtual,nv_display=0:dp+chip,nv_display=0:dp+chip";
    // Adapter B is second in the list but has index=3, and its display has logic=1. The port id is
    // built from those two values, not from positions: 3 in the upper 16 bits and 1 in the lower
    // give 0x00030001.
    const std::string amd =
        "clock=virtual,amd_adapter=name=A,amd_adapter=name=B+index=3,amd_display=0:dp+chip,"
        "amd_display=1:dp+logic=1+chip";
    // Two kinds of port in one setup: the device gets the id 0x1000, while the LS-PCON is
    // addressed by its own small number, 13, which is printed as 0xD.
    const std::string intel = "clock=virtual,intel_device=0:dp+chip,intel_lspcon=13";
    const struct {
        const char* vendor;
        // Refers to one of the three named strings above, which outlive the table.
        const std::string& sim;
        const char* port;
        int exitCode;
        const char* text;  // on standard output, or the error
    } rows[] = {
        {"nvidia", nv, "0x80061001", 0, "Connected: NVidia port 0x80061001 (DP_External)"},
        {"nvidia", nv, "2147880961", 0, "Connected: NVidia port 0x80061001 (DP_External)"},
        {"nvidia", nv, "0x80061000", 0, "Connected: NVidia port 0x80061000 (DP_External)"},
        {"nvidia", nv, "2", 3,
         "--port: no chip answers on port 0x00000002 of this backend; the chip answers on: "
         "0x80061000, "
         "0x80061001"},
        {"amd", amd, "0x00030001", 0, "Connected: AMD port 0x00030001 (DP)"},
        {"amd", amd, "0x00030002", 3, "the chip answers on: 0x00000000, 0x00030001"},
        {"intel", intel, "0xD", 0, "Connected: Intel port 0xD (LS-PCON)"},
        {"intel", intel, "4096", 0, "Connected: Intel port 0x1000 (DP)"},
        {"intel", intel, "0x80061000", 3, "the chip answers on: 0x1000"},
    };
    // Ids are accepted in hexadecimal and decimal: 2147880961 is 0x80061001 and 4096 is 0x1000. An
    // id of the right form that leads to no chip gives exit code 3 and a list of ports that would
    // work.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.vendor) + " --port " + row.port);
        const ProgramResult r =
            Run({"scan", "--vendor", row.vendor, "--sim", row.sim, "--port", row.port});
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        // A successful row looks for its text on standard output, a failing one on standard error.
        // Only a part of the output has to match, so the rows need not repeat the scan lines
        // before it.
        EXPECT_NE((row.exitCode == 0 ? r.out : r.err).find(row.text), std::string::npos)
            << r.out << r.err;
    }
    // A port no chip answers on names the backend's ports, on every verb.
    const struct {
        const char* vendor;
        const char* says;
    } unfound[] = {
        {"intel", "no chip found on port '0x9999'; intel finds the chip on port 0x1000"},
        {"intel-igcl", "no chip found on port '0x9999'; intel-igcl finds the chip on port 0x100"},
        {"sim", "no chip found on port '0x9999'; the ports of sim: 1"},
        {"nvidia", "the chip answers on: 0x80061000"},
        {"amd", "the chip answers on: 0x00000000"},
    };
    for (const auto& row : unfound) {
        for (const char* verb : {"scan", "info", "linkcheck", "update"}) {
            SCOPED_TRACE(std::string(row.vendor) + " " + verb);
            std::vector<std::string> args = {verb,       "--config", "s/Config.ini",  "--vendor",
                                             row.vendor, "--sim",    "clock=virtual", "--port",
                                             "0x9999"};
            // History is switched off for these two verbs only; scan and info run without the
            // option.
            if (std::string(verb) == "update" || std::string(verb) == "linkcheck")
                args.push_back("--no-history");
            const ProgramResult r = Run(args);
            EXPECT_EQ(r.exitCode, 3) << r.err;
            EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        }
    }
    // update drives the port asked for, and its trace names that port, so a
    // replay, with the same --port or none, drives it too: on every backend.
    const struct {
        const char* vendor;
        std::string sim;
        const char* port;
        uint32_t id;
    } recorded[] = {
        {"nvidia", nv, "0x80061001", 0x80061001u},
        {"amd", amd, "0x00030001", 0x00030001u},
        {"intel", intel, "0xD", 0xDu},
        {"sim", "clock=virtual,ports=3", "2", 2u},
#ifndef _WIN32
        {"linux", "clock=virtual,linux_connector=card0-DP-1:chip,linux_connector=card0-DP-2:chip",
         "card0-DP-2", 2u},
#endif
    };
    // Each row is recorded once and replayed twice. The port column is what the user types and the
    // id column is the number the trace must hold, which differ in form for a connector name:
    // card0-DP-2 is recorded as 2.
    for (const auto& row : recorded) {
        SCOPED_TRACE(std::string(row.vendor) + " --port " + row.port);
        // The name t.jsonl is reused by each row. Without the removal, a run that wrote no trace
        // could pass on the file of the row before. Removing a file that is not there, as in the
        // first row, is no error.
        std::filesystem::remove(FsPath(dir_.PathOf(L"t.jsonl")));
        const ProgramResult r =
            Run({"update", "--config", "s/Config.ini", "--vendor", row.vendor, "--sim", row.sim,
                 "--port", row.port, "--trace", "t.jsonl", "--no-history"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string trace = dir_.Read(L"t.jsonl");
        // The trace holds one JSON value per line and the port stands in the first, so only the
        // text up to the first line end is parsed. The port is compared as a number, not as the
        // text given to --port.
        EXPECT_EQ(nlohmann::json::parse(trace.substr(0, trace.find('\n')))["port"], row.id);
        const bool named = std::string(row.vendor) != "linux";  // a connector is no port id
        // For linux both passes are false, so its replay simply runs twice without --port. The
        // other backends replay once with the recorded port and once with none.
        for (const bool withPort : {named, false}) {
            // No --sim here: the replay has to take its answers, and the port, from the trace.
            std::vector<std::string> args{"update", "--config", "s/Config.ini", "--vendor",
                                          "replay", "--replay", "t.jsonl",      "--no-history"};
            if (withPort) args.insert(args.end(), {"--port", row.port});
            const ProgramResult replayed = Run(args);
            EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
            // An exit code of 0 alone would not show that the replay used up the recording; this
            // message does.
            EXPECT_NE(replayed.out.find("every record served"), std::string::npos)
                << replayed.out << replayed.err;
        }
    }
}

// Two numberings meet here. The adapter number in the scan lines and in amd_display is the
// position in the list, so the inactive adapter takes number 1 although it is not printed, and
// Radeon C is 2. The connected port uses the adapter's own index=3 instead, giving 0x00030001.
TEST_F(CliVendorTest, AmdScanShowsEveryAdapterAndDisplay) {
    const ProgramResult r =
        Run({"scan", "--vendor", "amd", "--sim",
             "clock=virtual,amd_adapter=name=Radeon A,amd_adapter=inactive,"
             "amd_adapter=name=Radeon C+index=3,amd_display=0:hdmi,amd_display=0:dp,"
             "amd_display=2:conn=7,amd_display=2:dp+logic=1+chip"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A connector type without a name is printed as its number, here 7. The failed read on the
    // first adapter does not end the scan, which goes on to the chip on the third and exits with
    // 0.
    EXPECT_EQ(r.out,
              "Graphics adapter initialization:\n"
              "  AMD: Init done\n"
              "     Active Adapter# 0 [Radeon A]:  \n"
              "        LogicId# 0 [HDMI-TypeA]:  not DP\n"
              "        LogicId# 1 [DP]:  Reading DPCD branch ID string failed!\n"
              "Failed!\n"
              "     Active Adapter# 2 [Radeon C]:  \n"
              "        LogicId# 0 [7]:  not DP\n"
              "        LogicId# 1 [DP]:  OK\n"
              "Connected: AMD port 0x00030001 (DP)\n");
}

// Converters often sit behind USB-C outputs, in DisplayPort alternate mode.
TEST_F(CliVendorTest, ChipsBehindUsbCOutputsAreFoundAndProgrammed) {
    // An HDMI output comes first in each setup, so the USB-C output is the second display: LogicId
    // 1 on AMD and 0x80061001 on NVIDIA. The scan has to pass over the HDMI output to reach it.
    const struct {
        const char* vendor;
        const char* displays;
        const char* scanLine;
    } cases[] = {
        {"amd", "amd_display=0:hdmi,amd_display=0:usbc+chip", "        LogicId# 1 [USB-C]:  OK\n"},
        {"nvidia", "nv_display=0:hdmi,nv_display=0:usbc+chip",
         "       DispId# 0x80061001: USB-C  ... OK\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vendor);
        const std::string sim = std::string("clock=virtual,") + c.displays;
        const ProgramResult scan = Run({"scan", "--vendor", c.vendor, "--sim", sim});
        EXPECT_EQ(scan.exitCode, 0) << scan.err;
        EXPECT_NE(scan.out.find(c.scanLine), std::string::npos) << scan.out;
        // No --port is given, so the update must find the USB-C output by itself before it can end
        // verified.
        const ProgramResult u =
            Run({"update", "--config", "s/Config.ini", "--vendor", c.vendor, "--sim", sim});
        EXPECT_EQ(u.exitCode, 0) << u.err;
        EXPECT_NE(u.out.find(test::kVerifiedEnd), std::string::npos) << u.out;
    }
}

// Current Intel drivers: the Graphics Control Library, named alone or taken
// by an Intel run whose COM server is absent.
TEST_F(CliVendorTest, IntelOverItsGraphicsControlLibrary) {
    ProgramResult r = Run(
        {"update", "--config", "s/Config.ini", "--vendor", "intel-igcl", "--sim", "clock=virtual"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(test::kVerifiedEnd), std::string::npos) << r.out;

    // The expected lines must follow each other directly: first the COM server's failure, then the
    // notice of the switch, then the library's own start. The exit code stays 0 because the second
    // way in succeeds.
    r = Run({"scan", "--vendor", "intel", "--sim", "clock=virtual,intel_server=none"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("  Intel: Gfx init failed! (Err code: 0xFFFF)\n"
                         "  Intel COM server unavailable: trying the Intel Graphics Control "
                         "Library\n"
                         "  Intel IGCL [Emulated Intel Arc Graphics]: Init done\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Connected: Intel IGCL port 0x100 (DP)"), std::string::npos) << r.out;
    r = Run({"update", "--config", "s/Config.ini", "--vendor", "intel", "--sim",
             "clock=virtual,intel_server=none", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Standard output must parse as one JSON document, so the notices about the switch to the
    // library must not be mixed into it when --json is given.
    EXPECT_EQ(nlohmann::json::parse(r.out)["result"], "completed");

    // The settings' IntelDeviceId names the output by its encoder ID.
    dir_.Write(L"s/igcl.ini", dir_.Read(L"s/Config.ini") + "\r\nIntelDeviceId=0x200\r\n");
    // Both outputs have a chip, and only the second has the id 0x200. The port in the connected
    // line therefore shows that the settings file made the choice.
    r = Run({"scan", "--config", "s/igcl.ini", "--vendor", "intel-igcl", "--sim",
             "clock=virtual,igcl_output=0:dp+chip,igcl_output=0:dp+chip+id=0x200"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Connected: Intel IGCL port 0x200 (DP)"), std::string::npos) << r.out;

    // Writes need administrator rights: the run says so and fails.
    r = Run({"update", "--config", "s/Config.ini", "--vendor", "intel-igcl", "--sim",
             "clock=virtual,igcl_admin=no"});
    EXPECT_EQ(r.exitCode, 1);
    // Checked at the end of the output, so nothing may be printed after the failure line, and the
    // reason must appear with the driver's code beside it.
    EXPECT_TRUE(
        r.out.ends_with("Gfx Error: Native-AUX-Write: failed! (0x40000006 insufficient "
                        "permissions: run as administrator)\nISP failed!\n"))
        << r.out;
}

// Devices get ids from 0x1000 upwards in the order given. The HDMI device is queried and fails,
// while the detached and the CRT device are not queried. The LS-PCON ids follow: 0x0C fails and
// 0x0D, which is the 13 of the setting, answers.
TEST_F(CliVendorTest, IntelScanAndUpdateOnAStandardAndAnLsPconPort) {
    const ProgramResult r =
        Run({"scan", "--vendor", "intel", "--sim",
             "clock=virtual,intel_adapter=Intel UHD,intel_device=0:hdmi,intel_device=0:dp+detached,"
             "intel_device=0:crt,intel_lspcon=13"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Graphics adapter initialization:\n"
              "  Intel [Intel UHD]: Init done\n"
              "     Device GUID: 0x1000 [HDMI]... Query error! (Reading DPCD branch ID string "
              "failed!)\n"
              "     Device GUID: 0x1001 [DP]... not attached!\n"
              "     Device GUID: 0x1002 [CRT]... N/A\n"
              "     Device ID: 0x0C: Query error! (Reading DPCD branch ID string failed!)\n"
              "     Device ID: 0x0D: OK\n"
              "Connected: Intel port 0xD (LS-PCON)\n");
    // The same update is run over both routes to the chip: straight through a DP device, and
    // through LS-PCON number 15 next to an HDMI device that has no chip.
    for (const char* where : {"intel_device=0:dp+chip", "intel_device=0:hdmi,intel_lspcon=15"}) {
        const ProgramResult u = Run({"update", "--config", "s/Config.ini", "--vendor", "intel",
                                     "--sim", std::string("mode=irom,clock=virtual,") + where});
        EXPECT_EQ(u.exitCode, 0) << where << u.err;
        EXPECT_NE(u.out.find("ISP completed!"), std::string::npos);
    }
}

TEST_F(CliVendorTest, UpdateRunsThroughTheBackendsWithTheirPauses) {
    // Returns the duration the program reports, in milliseconds of its virtual clock, so tens of
    // seconds of pauses need no real waiting. The checks inside are EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    const auto run = [&](const char* vendor, const char* mode) {
        const ProgramResult r = Run({"update", "--config", "s/Config.ini", "--vendor", vendor,
                                     "--sim", std::string(mode) + ",clock=virtual", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["result"], "completed");
        return j["durationMs"].get<int64_t>();
    };
    // NVIDIA: 1 ms before each of the ~38,000 native pieces.
    const int64_t nvidia = run("nvidia", "irom") - run("sim", "irom");
    EXPECT_GT(nvidia, 37000);
    EXPECT_LT(nvidia, 40000);
    // AMD: 0.7 ms before each of the ~37,500 native write pieces only.
    const int64_t amd = run("amd", "app") - run("sim", "app");
    EXPECT_GT(amd, 26000);
    EXPECT_LT(amd, 27500);
}

// Follows driver errors up to the exit code. A failed write during an update gives 1, while a
// driver that does not start, or a failed read in info, gives 3. The scan with a faulty AMD packet
// still exits with 0.
TEST_F(CliVendorTest, DriverFaultsReachTheUser) {
    ProgramResult r = Run({"update", "--config", "s/Config.ini", "--vendor", "nvidia", "--sim",
                           "mode=app,clock=virtual,nv_reply=1@500*1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Gfx Error: NativeAuxWrite... failed!\nISP failed!"), std::string::npos)
        << r.out;
    r = Run({"scan", "--vendor", "nvidia", "--sim", "clock=virtual,nv_fail=initialize:-6"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("  NVidia: Graphics adapter not found!"), std::string::npos);
    r = Run({"scan", "--vendor", "amd", "--sim", "clock=virtual,amd_packet=5@2"});
    EXPECT_EQ(r.exitCode, 0);
    r = Run({"info", "--vendor", "amd", "--sim", "clock=virtual,mode=app,amd_packet=5@2*1"});
    EXPECT_EQ(r.exitCode, 3);
    // The driver's code 5 has to reach the user unchanged, in both places where the message shows
    // it.
    EXPECT_NE(r.out.find("Gfx Error (0x5): NativeAuxRead... failed! (5)"), std::string::npos)
        << r.out;
    // Automatic choice of the vendor is refused together with --sim.
    r = Run({"scan", "--vendor", "auto", "--sim", "clock=virtual"});
    EXPECT_EQ(r.exitCode, 2);
    // A --sim value that names an unknown call is refused with 2, so a mistyped setting cannot be
    // mistaken for the emulated driver failure that gives 3 above.
    EXPECT_EQ(Run({"scan", "--vendor", "nvidia", "--sim", "nv_fail=warp:-1"}).exitCode, 2);
}

#ifndef _WIN32
// The kernel's DP AUX devices, here an emulated kernel's; --port names a
// connector or an AUX device number.
TEST_F(CliVendorTest, LinuxBackendOverTheEmulatedKernel) {
    // The port number is the AUX device number plus one: aux=5 makes port 6. The first connector
    // has no numbers of its own and gets them from the emulated kernel.
    const std::string two =
        "clock=virtual,linux_connector=card0-DP-1:chip,linux_connector=card0-DP-2:aux=5+i2c=6+chip";
    ProgramResult r = Run({"scan", "--vendor", "linux", "--sim", two, "--port", "card0-DP-2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // With a connector named, the scan lists that one only: card0-DP-1 also has a chip but must
    // not appear.
    EXPECT_EQ(r.out,
              "Graphics adapter initialization:\n"
              "  Linux [DRM]: Init done\n"
              "     card0-DP-2 [DP] connected, port 6 (aux 5), i2c-6 ... OK\n"
              "Connected: Linux port 6 (DP)\n");
    // Connectors without numbers are numbered in order; one AUX device
    // belongs to one connector.
    r = Run({"scan", "--vendor", "linux", "--sim",
             "clock=virtual,linux_connector=card0-DP-1:off,linux_connector=card0-eDP-1:chip"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The switched-off connector still uses up AUX device 0, so the eDP connector gets device 1
    // and thus port 2.
    EXPECT_NE(r.out.find("     card0-eDP-1 [eDP] connected, port 2 (aux 1), i2c-4 ... OK\n"
                         "Connected: Linux port 2 (eDP)\n"),
              std::string::npos)
        << r.out;
    // The first connector takes AUX device 0 by default and the second asks for the same one, so
    // the settings clash and are refused.
    EXPECT_EQ(Run({"scan", "--vendor", "linux", "--sim",
                   "linux_connector=card0-DP-1,linux_connector=card0-DP-2:aux=0"})
                  .exitCode,
              2);
    // Here the port is given by number. Port 6 is the same connector that was reached as
    // card0-DP-2 above, so both forms must lead to AUX device 5.
    r = Run({"update", "--config", "s/Config.ini", "--vendor", "linux", "--sim",
             "irom,linux_short=5," + two, "--port", "6"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(test::kVerifiedEnd)) << r.out;
    r = Run({"update", "--config", "s/Config.ini", "--vendor", "linux", "--sim",
             "app,clock=virtual,linux_fail=write:EIO@2000"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("failed! (EIO: Input/output error)\nISP failed!"), std::string::npos)
        << r.out;
    // The failure names the connector, which outlives the port's number.
    EXPECT_NE(r.err.find(std::string(kCliName) + ": error: linux port 1 (card0-DP-1): Gfx Error: "),
              std::string::npos)
        << r.err;
    // A connector name means nothing to the nvidia backend. There is no --sim, and the code is 2
    // rather than the 3 of a library that is not found, so the argument is turned down first.
    EXPECT_EQ(Run({"scan", "--vendor", "nvidia", "--port", "card0-DP-1"}).exitCode, 2);
    // A port or connector that is not there is said; a connector name the
    // scan cannot take is refused at once.
    r = Run({"scan", "--vendor", "linux", "--sim", two, "--port", "9"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("==> User setting (9) is invalid!"), std::string::npos) << r.out;
    // Both values are refused as settings: no connector at all, and an HDMI connector, which is
    // not a DP one.
    for (const char* knob : {"linux_connector=none", "linux_connector=card0-HDMI-A-1:chip"}) {
        r = Run({"scan", "--vendor", "linux", "--sim", knob});
        EXPECT_EQ(r.exitCode, 2) << knob;
        EXPECT_NE(r.err.find("bad value"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Run({"scan", "--sim", "linux_kernel=noaux", "--vendor", "linux"}).exitCode, 3);
    // fwupd probes the same devices: the update says so before it starts.
    r = Run({"update", "--config", "s/Config.ini", "--vendor", "linux", "--sim",
             "app,clock=virtual,linux_fwupd=4242", "--no-history"});
    // A running fwupd only causes a warning on standard error; the update still goes through and
    // exits with 0.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(kCliName) +
                         ": warning: fwupd runs (pid 4242): it probes DP AUX devices too"),
              std::string::npos)
        << r.err;
}

// A stock machine as plain files under SORV_LINUX_ROOT: nouveau's layout
// (the AUX device in no connector folder, named after its connector), the
// connector "disconnected" (nothing on the converter's output), nodes as
// devtmpfs makes them and no i2c-dev. The node is a file whose bytes at an
// offset are the chip's DPCD as its boot ROM shows it.
TEST_F(CliVendorTest, AStockLinuxTreeFindsTheChipOrNamesTheFix) {
    const std::string root = NativePathBytes(dir_.PathOf(L"root"));
    // The AUX and i2c folders stand apart from the connector's folder. Only the "name" files
    // written below, which hold DP-1 without the card0- part, tie them to card0-DP-1.
    for (const char* folder : {"/sys/class/drm/card0-DP-1", "/sys/class/drm_dp_aux_dev/drm_dp_aux0",
                               "/sys/bus/i2c/devices/i2c-3", "/dev"})
        std::filesystem::create_directories(root + folder);
    dir_.Write(L"root/sys/class/drm/card0-DP-1/status", "disconnected\n");
    dir_.Write(L"root/sys/class/drm_dp_aux_dev/drm_dp_aux0/name", "DP-1\n");
    dir_.Write(L"root/sys/bus/i2c/devices/i2c-3/name", "DP-1\n");
    // A byte's offset in this string is its DPCD address, so the file must reach past the highest
    // address set here, 0x509. Address 0 holds the DPCD revision, 0x12 for 1.2, and the branch
    // device's ID string starts at 0x503.
    std::string dpcd(0x600, '\0');
    dpcd[0] = 0x12;
    dpcd.replace(0x503, 4, "SORV");
    // The four letters fill 0x503 to 0x506, so this is the byte right after them.
    dpcd[0x507] = 0x00;
    dpcd[0x509] = 0x11;
    dir_.Write(L"root/dev/drm_dp_aux0", dpcd);
    // Read and write for the owner only, which is enough for the program because it runs as the
    // same user that made the file.
    std::filesystem::permissions(
        root + "/dev/drm_dp_aux0",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The program inherits this variable from the test process. The checks below are EXPECT, which
    // do not leave the test when they fail, so the unsetenv at the end is still reached.
    setenv("SORV_LINUX_ROOT", root.c_str(), 1);
    ProgramResult r = Run({"scan", "--vendor", "linux"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The connector's status is shown but does not keep the scan from reading the chip: it says
    // disconnected and still ends in OK.
    EXPECT_NE(r.out.find("card0-DP-1 [DP] disconnected, port 1 (aux 0), i2c-3 ... OK"),
              std::string::npos)
        << r.out;
    // The i2c bus exists under /sys, but no /dev/i2c-3 was made. The DDC probe therefore fails on
    // opening it, and the message must name the module to load.
    r = Run({"scan", "--vendor", "linux", "--probe", "ddc", "--port", "card0-DP-1"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("Opening /dev/i2c-3 failed! The DDC probe needs the i2c-dev module: "
                         "sudo modprobe i2c-dev"),
              std::string::npos)
        << r.out;
    unsetenv("SORV_LINUX_ROOT");
}
#endif

// Without --sim the vendor's own library is used: never found here, and
// never taken from the program's or the current folder. On Windows, working
// stand-ins for the vendors' libraries sit beside a copy of the program.
TEST_F(CliVendorTest, RealLibraryComesFromTheSystemFolderOnly) {
    std::wstring program = test::SorvispPath();
#ifdef _WIN32
    // The libraries are expected in a folder beside the test program itself, and are copied under
    // the names the backends load.
    const auto standins = FsPath(FolderOf(*ExecutablePath())) / "standins";
    for (const char* name : {"nvapi64.dll", "atiadlxx.dll", "ControlLib.dll"}) {
        // ASSERT, because without these files the checks below would pass without proving
        // anything: there would be no library in the program's folder to ignore.
        ASSERT_TRUE(std::filesystem::exists(standins / name)) << name;
        std::filesystem::copy_file(standins / name, FsPath(dir_.PathOf(FromUtf8(name))));
    }
    // The program is copied into the same folder as the libraries. That folder is also passed to
    // RunProgram below, so one set of files covers both the program's folder and the current one.
    program = dir_.PathOf(L"sorvisp-cli.exe");
    std::filesystem::copy_file(FsPath(test::SorvispPath()), FsPath(program));
#endif
    // Used instead of Run because on Windows the copied program has to be started. Carriage
    // returns are removed so that the expected texts can use plain line ends on both platforms.
    const auto run = [&](const char* vendor) {
        test::ProgramResult r =
            test::RunProgram(program, {"scan", "--vendor", vendor}, dir_.Folder());
        std::erase(r.out, '\r');
        return r;
    };
    ProgramResult r = run("nvidia");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("  NVidia: Library not found!"), std::string::npos) << r.out;
    r = run("amd");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("  AMD: Loading DLL... failed!"), std::string::npos) << r.out;
    // Intel's COM server is not registered here (nor under Wine), and its
    // Graphics Control Library, the fallback, is found nowhere else either.
    r = run("intel");
    EXPECT_EQ(r.exitCode, 3);
    // Both ways into the Intel driver must fail, in this order, before the run gives up with 3.
    EXPECT_NE(r.out.find("  Intel: Gfx init failed! (Err code: 0xFFFF)\n  Intel COM server "
                         "unavailable: trying the Intel Graphics Control Library\n  Intel IGCL: "
                         "Loading ControlLib.dll... failed!"),
              std::string::npos)
        << r.out;
    r = run("intel-igcl");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("  Intel IGCL: Loading ControlLib.dll... failed!"), std::string::npos)
        << r.out;
}

#ifndef _WIN32
// A root for the kernel's files is a test setting: no verb keeps it quiet.
TEST_F(CliVendorTest, AKernelRootIsNeverSilent) {
    // Leaves a root that holds none of the kernel's files.
    dir_.Write(L"root/empty", "");
    setenv("SORV_LINUX_ROOT", NativePathBytes(dir_.PathOf(L"root")).c_str(), 1);
    // The verbs differ on purpose in what they need: check is given only a firmware file and no
    // vendor, yet has to print the warning too. Exit codes are not compared, since only the
    // warning matters here.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan", "--vendor", "linux"},
          std::vector<std::string>{"check", "s/SorvISP_fw.bin"},
          std::vector<std::string>{"diagnose", "--vendor", "linux"}}) {
        const ProgramResult r = Run(args);
        EXPECT_NE(r.err.find("SORV_LINUX_ROOT is set: the linux backend looks for the kernel's "
                             "files under '"),
                  std::string::npos)
            << args[0] << r.err;
        // A diagnose report may be read without standard error, so the setting must show in its
        // standard output as well.
        if (args[0] == "diagnose") {
            EXPECT_NE(r.out.find("(SORV_LINUX_ROOT), not in the running system"), std::string::npos)
                << r.out;
        }
    }
    // Tests that run later in the same process would otherwise pass this root on to the programs
    // they start.
    unsetenv("SORV_LINUX_ROOT");
}
#endif

}  // namespace
}  // namespace sorv
