#pragma once

#include <windows.h>

#include <string>

namespace sorv::test {

// Drives a dialog of another process as a user would, through its window
// handles: what the Wine tests and the screenshot script use.

// The visible top-level window with this caption (of that process, when
// given), waiting at most timeoutMs.
HWND WaitForWindow(const std::wstring& caption, DWORD timeoutMs, DWORD processId = 0);
std::wstring ItemText(HWND dialog, int id);
// Clicks a button; false when it does not answer.
bool ClickItem(HWND dialog, int id);
// A system command, as the system menu sends it.
void SystemCommand(HWND window, WPARAM command);
// The control's rectangle in its dialog's client coordinates.
RECT ItemRect(HWND dialog, int id);
// The colour the control paints its background with, read off the screen
// in its middle (right of its text).
COLORREF BackgroundOf(HWND dialog, int id);

}  // namespace sorv::test
