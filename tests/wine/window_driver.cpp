/*
 * Finds a top-level window by polling, then reads and operates its controls through window
 * messages. Reads and clicks are sent with a time limit, so a hung program cannot block the caller
 * for good, while system commands are only posted. Colours come from the screen itself, so the
 * window has to be on top and freshly painted.
 */
#include "tests/wine/window_driver.h"

namespace sorv::test {

namespace {

struct Search {
    const std::wstring* caption;
    DWORD processId;
    HWND found;
};

// Returning TRUE goes on to the next window, FALSE ends the enumeration with the match stored. A
// process id of 0 accepts a window of any process.
BOOL CALLBACK Visit(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (search->processId != 0 && owner != search->processId) return TRUE;
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    // The controls exist once the window shows.
    if (*search->caption != text || !IsWindowVisible(window)) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

HWND WaitForWindow(const std::wstring& caption, DWORD timeoutMs, DWORD processId) {
    const DWORD start = GetTickCount();
    do {
        Search search{&caption, processId, nullptr};
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

std::wstring ItemText(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    DWORD_PTR length = 0;
    SendMessageTimeoutW(item, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
    // WM_GETTEXT counts the terminating null in the buffer size but not in its result: for "abc"
    // the buffer is 4, copied is 3.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(item, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
    text.resize(copied);
    return text;
}

// Returns once the button's click handling is done, so a handler that opens a modal box can use up
// the 30 seconds.
bool ClickItem(HWND dialog, int id) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(GetDlgItem(dialog, id), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 30000,
                               &result) != 0;
}

void SystemCommand(HWND window, WPARAM command) {
    PostMessageW(window, WM_SYSCOMMAND, command, 0);
}

RECT ItemRect(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    // Converts from screen coordinates, taking the rectangle as its two corner points.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

COLORREF BackgroundOf(HWND dialog, int id) {
    // Read off the screen: nothing may lie over it.
    SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    HWND item = GetDlgItem(dialog, id);
    RedrawWindow(item, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    Sleep(300);
    RECT r{};
    GetClientRect(item, &r);
    // In a client area of 200 by 20 this is the point (176, 10).
    POINT middle{r.right - 24, r.bottom / 2};
    ClientToScreen(item, &middle);
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, middle.x, middle.y);
    ReleaseDC(nullptr, screen);
    return colour;
}

}  // namespace sorv::test
