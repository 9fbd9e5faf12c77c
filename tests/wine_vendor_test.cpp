// sorvisp-cli.exe through each vendor's real loading path: the stand-in
// libraries sit in the system folder (the COM server registered) and hold
// the chip model; the program finds them as it finds the vendors' own.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf8.h"
#include "tests/standins/standin_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace sorv {
namespace {

using test::ProgramResult;

// A chip quick enough for the real clock the stand-ins run on.
constexpr char kQuickChip[] =
    ",erase_ms=50,validate_ms=50,boot_ms=20,process_ms=10,flash_info_ms=5,link=off";

struct Vendor {
    const char* option;
    const char* settingsKey;
    const char* connected;  // the scan's verdict
    const char* found;      // the port with the chip in the scan's report
};
constexpr Vendor kNvidia{"nvidia", "NvidiaDeviceId", "Connected: NVidia port 0x80061000",
                         "DispId# 0x80061000: DP_External  ... OK"};
constexpr Vendor kAmd{"amd", "AmdDeviceId", "Connected: AMD port 0x00000000 (DP)",
                      "LogicId# 0 [DP]:  OK"};
constexpr Vendor kIntel{"intel", "IntelDeviceId", "Connected: Intel port 0x1000 (DP)",
                        "Device GUID: 0x1000 [DP]... OK"};
constexpr Vendor kIgcl{"intel-igcl", "IntelDeviceId", "Connected: Intel IGCL port 0x100 (DP)",
                       "Encoder ID: 0x100 [DP]... OK"};

class StandInTest : public testing::Test {
  protected:
    void SetUp() override {
        test::SetUserFolders(dir_.Folder());
        ASSERT_EQ(Run({"sample", "--out", "s"}).exitCode, 0);
    }
    void TearDown() override { SetEnvironmentVariableW(standin::kSetupVariable, nullptr); }

    // sorvisp with the stand-ins set up by `setup`.
    ProgramResult Run(const std::vector<std::string>& args, const std::string& setup = "") {
        SetEnvironmentVariableW(standin::kSetupVariable, FromUtf8(setup).c_str());
        ProgramResult r = test::RunSorvisp(args, dir_.Folder());
        std::erase(r.out, '\r');
        return r;
    }
    // Settings naming the vendor by its port key, 0 for the first port found.
    std::string SettingsFor(const Vendor& v) {
        const std::string name = std::string("s/") + v.option + ".ini";
        dir_.Write(FromUtf8(name), dir_.Read(L"s/Config.ini") + "\r\n" + v.settingsKey + "=0\r\n");
        return name;
    }
    std::string Log() {
        std::string log = dir_.Read(test::kDefaultLog);
        std::erase(log, '\r');
        return log;
    }

    // The scan finds the chip through the vendor's library, chosen on the
    // command line; the update, chosen by the settings, programs it.
    void ScanAndUpdate(const Vendor& v, const char* mode) {
        ProgramResult r = Run({"scan", "--vendor", v.option});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(v.connected), std::string::npos) << r.out;
        r = Run({"update", "--config", SettingsFor(v)}, std::string(mode) + kQuickChip);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Sending F/W payload... done!\n"), std::string::npos) << r.out;
        EXPECT_TRUE(r.out.ends_with(test::kVerifiedEnd)) << r.out;
        EXPECT_NE(Log().find(v.found), std::string::npos) << Log();
    }

    // A fault set through the environment ends the run with the backend's
    // own error text.
    void FailsWith(const Vendor& v, const std::string& fault, const std::string& error) {
        const ProgramResult r = Run({"update", "--config", "s/Config.ini", "--vendor", v.option},
                                    "mode=app" + std::string(kQuickChip) + "," + fault);
        EXPECT_EQ(r.exitCode, 1) << fault << r.err;
        EXPECT_TRUE(r.out.ends_with("Gfx Error: " + error + "\nISP failed!\n")) << fault << r.out;
    }

    test::TempDir dir_;
};

using StandInNvidiaTest = StandInTest;
using StandInAmdTest = StandInTest;
using StandInIgclTest = StandInTest;
// Everything that meets the COM server, auto selection included, runs in
// one program: one of these tests unregisters it for a while.
using StandInIntelTest = StandInTest;

TEST_F(StandInNvidiaTest, ProgramsTheChipThroughNvapi) {
    ScanAndUpdate(kNvidia, "irom");
    // A storm of deferrals from the driver.
    FailsWith(kNvidia, "nv_reply=2@300", "NativeAuxWrite... failed!");
    // The emulated driver in the program stays apart from the system's.
    const ProgramResult r = Run({"update", "--config", "s/Config.ini", "--vendor", "nvidia",
                                 "--sim", "mode=app,clock=virtual"},
                                "nv_fail=initialize:-6");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST_F(StandInAmdTest, ProgramsTheChipThroughAdl) {
    ScanAndUpdate(kAmd, "app");
    // A packet status from the driver.
    FailsWith(kAmd, "amd_packet=5@300*1", "NativeAuxWrite... failed! (5)");
}

// Current Intel drivers' library, named on the command line.
TEST_F(StandInIgclTest, ProgramsTheChipThroughControlLib) {
    ProgramResult r = Run({"scan", "--vendor", kIgcl.option});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(kIgcl.connected), std::string::npos) << r.out;
    r = Run({"update", "--config", "s/Config.ini", "--vendor", kIgcl.option},
            std::string("irom") + kQuickChip);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(test::kVerifiedEnd)) << r.out;
    EXPECT_NE(Log().find(kIgcl.found), std::string::npos) << Log();
    // Without administrator rights the library refuses every write.
    FailsWith(kIgcl, "igcl_admin=no",
              "Native-AUX-Write: failed! (0x40000006 insufficient permissions: run as "
              "administrator)");
}

TEST_F(StandInIntelTest, ProgramsTheChipThroughTheComServer) {
    ScanAndUpdate(kIntel, "irom");
    FailsWith(kIntel, "disconnect_after=4096", "Native-AUX-Write: failed! (AUX timeout)");
    FailsWith(kIntel, "intel_status=70@300", "Native-AUX-Write: failed! (AUX defer)");
}

// Auto selection tries NVIDIA, AMD, then Intel, and keeps the first that
// finds the chip.
TEST_F(StandInIntelTest, AutoTakesTheVendorsInOrder) {
    const struct {
        const char* setup;
        const char* connected;
    } cases[] = {
        {"", kNvidia.connected},
        {"nv_fail=initialize:-6", kAmd.connected},
        {"nv_fail=initialize:-6,amd_fail=create:-1", kIntel.connected},
        {"nv_display=0:dp,amd_display=0:dp", kIntel.connected},
    };
    for (const auto& c : cases) {
        const ProgramResult r = Run({"scan", "--vendor", "auto"}, c.setup);
        EXPECT_EQ(r.exitCode, 0) << c.setup << r.err;
        EXPECT_NE(r.out.find("Auto scan graphics adapter...\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.connected), std::string::npos) << c.setup << r.out;
    }
    const ProgramResult r =
        Run({"update", "--config", "s/Config.ini", "--vendor", "auto"},
            std::string("mode=app,nv_display=0:dp,amd_display=0:dp") + kQuickChip);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(test::kVerifiedEnd)) << r.out;
    const std::string log = Log();
    const size_t nvidia = log.find("NVidia [");
    const size_t amd = log.find("AMD: Init done");
    const size_t intel = log.find(kIntel.found);
    EXPECT_LT(nvidia, amd) << log;
    EXPECT_LT(amd, intel) << log;
}

// Runs a system tool and waits for it.
DWORD RunTool(std::wstring commandLine) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
        return GetLastError();
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// A machine whose Intel driver has no COM server reaches the chip through
// the driver's Graphics Control Library on its own.
TEST_F(StandInIntelTest, FallsBackToControlLibWithTheServerUnregistered) {
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring regsvr = std::wstring(L"\"") + system + L"\\regsvr32.exe\" /s ";
    const std::wstring server = std::wstring(L"\"") + system + L"\\sorv_cui_standin.dll\"";
    ASSERT_EQ(RunTool(regsvr + L"/u " + server), 0u);
    const ProgramResult scan = Run({"scan", "--vendor", "intel"});
    const ProgramResult update =
        Run({"update", "--config", SettingsFor(kIntel)}, std::string("app") + kQuickChip);
    ASSERT_EQ(RunTool(regsvr + server), 0u);
    EXPECT_EQ(scan.exitCode, 0) << scan.out << scan.err;
    EXPECT_NE(scan.out.find("  Intel: Gfx init failed! (Err code: 0xFFFF)\n  Intel COM server "
                            "unavailable: trying the Intel Graphics Control Library\n"),
              std::string::npos)
        << scan.out;
    EXPECT_NE(scan.out.find(kIgcl.connected), std::string::npos) << scan.out;
    EXPECT_EQ(update.exitCode, 0) << update.out << update.err;
    EXPECT_TRUE(update.out.ends_with(test::kVerifiedEnd)) << update.out;
    EXPECT_NE(Run({"scan", "--vendor", "intel"}).out.find(kIntel.connected), std::string::npos);
}

}  // namespace
}  // namespace sorv
