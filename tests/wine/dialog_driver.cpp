// Drives SorvISP.exe from outside for the screenshot script:
//   dialog_driver wait           waits until the main window shows
//   dialog_driver click ID       clicks a button
//   dialog_driver text ID        prints a control's text
//   dialog_driver until ID TEXT  waits (a minute at most) until it holds TEXT
//   dialog_driver close          closes the main window
// Exit status 0 when it could, 1 when not.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/wine/window_driver.h"

int wmain(int argc, wchar_t** argv) {
    using namespace sorv::test;
    if (argc < 2) {
        std::fputs("usage: dialog_driver wait|click ID|text ID|until ID TEXT|close\n", stderr);
        return 2;
    }
    const std::wstring verb = argv[1];
    HWND window = WaitForWindow(L"Sorv AUX-ISP Tool v2.2", verb == L"wait" ? 30000 : 5000);
    if (window == nullptr) {
        std::fputs("dialog_driver: no SorvISP window\n", stderr);
        return 1;
    }
    const int id = argc > 2 ? std::wcstol(argv[2], nullptr, 10) : 0;
    if (verb == L"click") return ClickItem(window, id) ? 0 : 1;
    if (verb == L"text") {
        std::fputws((ItemText(window, id) + L"\n").c_str(), stdout);
        return 0;
    }
    if (verb == L"until" && argc > 3) {
        for (int i = 0; i < 600; ++i) {
            if (ItemText(window, id).find(argv[3]) != std::wstring::npos) return 0;
            Sleep(100);
        }
        return 1;
    }
    if (verb == L"close") SystemCommand(window, SC_CLOSE);
    return 0;
}
