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
// A chip quick enough for the real clock.
constexpr char kQuickChip[] =
    "erase_ms=300,validate_ms=50,boot_ms=20,process_ms=10,flash_info_ms=5,link=off";

// Waits until the output pane's text ends with one of the verdicts or holds
// `text`; the pane's text then.
std::wstring WaitForPane(HWND window, const std::wstring& text = L"", DWORD timeoutMs = 90000) {
    const DWORD start = GetTickCount();
    std::wstring pane;
    do {
        pane = ItemText(window, IDC_OUTPUT);
        if (text.empty()
                ? pane.ends_with(L"ISP completed!\r\n") || pane.ends_with(L"ISP failed!\r\n")
                : pane.find(text) != std::wstring::npos)
            break;
        Sleep(100);
    } while (GetTickCount() - start < timeoutMs);
    return pane;
}

// A copy of the program in a folder of its own, with its Config.ini.
class DialogProgram {
  public:
    explicit DialogProgram(const std::string& settingsLines) {
        const auto built = FsPath(FolderOf(*ExecutablePath())) / ".." / "app" / "dialog";
        std::filesystem::copy_file(built / "SorvISP.exe", FsPath(dir_.PathOf(L"SorvISP.exe")));
        test::WriteDialogSetup(dir_, settingsLines);
        // Its locks in its own folder: never another test's.
        SetEnvironmentVariableW(L"SORV_LOCK_DIR", dir_.Folder().c_str());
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
    // Its window with that caption, once it shows.
    HWND Window(const wchar_t* caption = kCaption, DWORD timeoutMs = 30000) const {
        return test::WaitForWindow(caption, timeoutMs, process_.dwProcessId);
    }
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
    HWND window = program.Window();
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

    // Escape pressed in the output pane (the focus at start-up) stays there:
    // the multi-line edit's own handling would close the window.
    HWND pane = GetDlgItem(window, IDC_OUTPUT);
    PostMessageW(pane, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(pane, WM_CHAR, VK_ESCAPE, 0x00010001);
    PostMessageW(pane, WM_KEYUP, VK_ESCAPE, 0xC0010001);
    EXPECT_EQ(program.Ended(1500), -1);
    EXPECT_TRUE(IsWindowVisible(window));

    test::SystemCommand(window, SC_CLOSE);
    EXPECT_EQ(program.Ended(10000), 0);
    const std::string log = program.Log();
    EXPECT_NE(log.find("Port 1 (DP): Sorv chip found"), std::string::npos) << log;
    EXPECT_NE(log.find("New F/W Version: v2.001.007"), std::string::npos) << log;
}

// "Start" runs the update to its verdict, in the pane's colour and the log.
TEST(WineDialogTest, RunsAnUpdateToItsVerdict) {
    const struct {
        const char* chip;
        const wchar_t* ending;
        COLORREF colour;
    } cases[] = {
        {"irom",
         L"Validating F/W payload... done!\r\nVerify: expected v2.001.007, got "
         L"v2.001.007\r\nISP completed!\r\n",
         RGB(160, 240, 120)},
        {"app,disconnect_after=70000", L"\r\nISP failed!\r\n", RGB(240, 160, 180)},
    };
    for (const auto& c : cases) {
        DialogProgram program(std::string("OneStepProgramming=0\r\nSimulatedChip=") + c.chip + "," +
                              kQuickChip + "\r\n");
        SCOPED_TRACE(c.chip);
        ASSERT_TRUE(program.Started());
        HWND window = program.Window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(test::ClickItem(window, IDC_START));
        const std::wstring pane = WaitForPane(window);
        EXPECT_TRUE(pane.ends_with(c.ending)) << std::string(pane.begin(), pane.end());
        EXPECT_EQ(test::BackgroundOf(window, IDC_OUTPUT), c.colour);
        test::SystemCommand(window, SC_CLOSE);
        EXPECT_EQ(program.Ended(10000), 0);
        const std::string log = program.Log();
        EXPECT_NE(log.find("-------------------------------------\r\n"), std::string::npos);
        EXPECT_TRUE(log.ends_with(std::string(pane.end() - 40, pane.end()))) << log;
    }
}

// The warning box instead of closing, while the chip is being changed.
TEST(WineDialogTest, ClosingDuringARunIsRefused) {
    DialogProgram program("OneStepProgramming=0\r\nSimulatedChip=app,erase_ms=4000,link=off\r\n");
    ASSERT_TRUE(program.Started());
    HWND window = program.Window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::ClickItem(window, IDC_START));
    WaitForPane(window, L"Erasing flash... started", 30000);
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    HWND box = program.Window(L"Sorv AUX-ISP Tool", 10000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ItemText(box, 0xFFFF),
              L"Not allowed to exit!\r\nISP is still running!\r\nPlease wait!");
    test::ClickItem(box, IDOK);
    EXPECT_EQ(program.Ended(500), -1);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(WaitForPane(window).ends_with(L"ISP completed!\r\n"));
    test::SystemCommand(window, SC_CLOSE);
    EXPECT_EQ(program.Ended(10000), 0);
}

// Through a vendor's real loader: the Intel stand-in in the system folder.
TEST(WineDialogStandInTest, RunsThroughTheIntelDriver) {
    SetEnvironmentVariableW(
        L"SORV_STANDIN_SIM",
        L"mode=app,erase_ms=50,validate_ms=50,process_ms=10,flash_info_ms=5,link=off");
    DialogProgram program("OneStepProgramming=0\r\nIntelDeviceId=0\r\n");
    SetEnvironmentVariableW(L"SORV_STANDIN_SIM", nullptr);
    ASSERT_TRUE(program.Started());
    HWND window = program.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ItemText(window, IDC_ADAPTER), L"Intel: 0x1000 [DP] ");
    ASSERT_TRUE(test::ClickItem(window, IDC_START));
    EXPECT_TRUE(WaitForPane(window).ends_with(L"ISP completed!\r\n"));
    test::SystemCommand(window, SC_CLOSE);
    EXPECT_EQ(program.Ended(10000), 0);
}

}  // namespace
}  // namespace sorv
