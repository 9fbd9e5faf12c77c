// SorvISP.exe itself, under Wine on a virtual screen: started with the
// simulated chip setting, read and clicked from outside as a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/native_path.h"
#include "platform/path.h"
#include "resources/resource_ids.h"
#include "tests/support/run_bench.h"
#include "tests/support/temp_dir.h"
#include "tests/wine/window_driver.h"

namespace sorv {
namespace {

using test::ItemText;

constexpr wchar_t kCaption[] = L"Sorv AUX-ISP Tool v2.2";

// A copy of the program in a folder of its own, with its Config.ini.
class DialogProgram {
  public:
    explicit DialogProgram(const std::string& settingsLines) {
        const auto built = FsPath(FolderOf(*ExecutablePath())) / ".." / "app" / "dialog";
        std::filesystem::copy_file(built / "SorvISP.exe", FsPath(dir_.PathOf(L"SorvISP.exe")));
        dir_.Write(L"SorvISP_driver.bin",
                   {test::SampleDriver().begin(), test::SampleDriver().end()});
        dir_.Write(L"SorvISP_fw.bin", {test::SampleFw().begin(), test::SampleFw().end()});
        dir_.Write(L"Config.ini",
                   "[Firmware Update]\r\nDriverFilePath=SorvISP_driver.bin\r\n"
                   "FWFilePath=SorvISP_fw.bin\r\n" +
                       settingsLines);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring line = L"\"" + dir_.PathOf(L"SorvISP.exe") + L"\"";
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  dir_.Folder().c_str(), &si, &process_) != 0;
    }
    ~DialogProgram() {
        if (!started_) return;
        if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, 5000);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    bool Started() const { return started_; }
    // Waits for the program to end; its exit code, or -1 when it does not.
    int Ended(DWORD timeoutMs) const {
        if (WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<int>(code);
    }
    std::string Log() const { return dir_.Read(L"SorvISP_GUI.log"); }

  private:
    test::TempDir dir_;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

TEST(WineDialogTest, ShowsTheChipAndItsVersions) {
    DialogProgram program("OneStepProgramming=0\r\nSimulatedChip=app,fw=1.2.3\r\n");
    ASSERT_TRUE(program.Started());
    HWND window = test::WaitForWindow(kCaption, 30000);
    ASSERT_NE(window, nullptr) << "no window";
    EXPECT_EQ(ItemText(window, IDC_ADAPTER), L"Simulator: 0x01 [DP] ");
    EXPECT_EQ(ItemText(window, IDC_STATUS), L"Connected");
    EXPECT_EQ(test::BackgroundOf(window, IDC_STATUS), RGB(235, 235, 235));
    // The platform's dialog units are those the headless layer uses: 6 and
    // 13 pixels per 4 and 8 units.
    const RECT label = test::ItemRect(window, IDC_ADAPTER_LABEL);
    EXPECT_EQ(label.left, 9);
    EXPECT_EQ(label.top, 13);
    EXPECT_EQ(label.right - label.left, 90);
    EXPECT_EQ(label.bottom - label.top, 13);

    ASSERT_TRUE(test::ClickItem(window, IDC_GET_FW_VERSION));
    const std::wstring report = ItemText(window, IDC_OUTPUT);
    EXPECT_EQ(report,
              L"Current on-board info:\r\nSorv_5100 (on cut1.1)  App: v1.002.003 \r\n"
              L"CMDB: v1.05 (Rev: 2.3.4)\r\nNew F/W Version: v2.001.007 \r\n");
    EXPECT_EQ(test::BackgroundOf(window, IDC_OUTPUT), RGB(255, 255, 255));

    test::SystemCommand(window, SC_CLOSE);
    EXPECT_EQ(program.Ended(10000), 0);
    const std::string log = program.Log();
    EXPECT_NE(log.find("Port 1 (DP): Sorv chip found"), std::string::npos) << log;
    EXPECT_NE(log.find("New F/W Version: v2.001.007"), std::string::npos) << log;
}

}  // namespace
}  // namespace sorv
