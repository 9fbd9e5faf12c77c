#pragma once

#include <cstdint>

// What the window layer's users and implementations share: handles,
// rectangles, colours, and the platform's message and key numbers the
// dialogs handle.

namespace sorv::ui {

// A window of the layer's implementation; 0 is none.
using WindowId = uintptr_t;
// A solid brush of the implementation; 0 is none.
using BrushId = uintptr_t;

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

struct Colour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Colour&) const = default;
};
inline constexpr Colour kBlack{0, 0, 0};
inline constexpr Colour kWhite{255, 255, 255};

// Messages, by the platform's numbers.
enum Message : uint32_t {
    kWmPaint = 0x000F,
    kWmQueryDragIcon = 0x0037,
    kWmKeyDown = 0x0100,
    kWmChar = 0x0102,
    kWmCommand = 0x0111,
    kWmSysCommand = 0x0112,
    kWmTimer = 0x0113,
    kWmUser = 0x0400,
};

// Notification codes of WM_COMMAND.
enum Notification : uint16_t {
    kButtonClicked = 0,
    kEditChange = 0x0300,
};

// Dialog result ids.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// Virtual keys.
enum Key : uint32_t {
    kVkBack = 0x08,
    kVkTab = 0x09,
    kVkReturn = 0x0D,
    kVkEscape = 0x1B,
    kVkLeft = 0x25,
    kVkRight = 0x27,
    kVkDelete = 0x2E,
};

// Answers to WM_GETDLGCODE.
inline constexpr uint32_t kDlgcWantAllKeys = 0x0004;
inline constexpr uint32_t kDlgcWantChars = 0x0080;
inline constexpr uint32_t kDlgcHasSetSel = 0x0008;
inline constexpr uint32_t kDlgcWantArrows = 0x0001;

// System commands.
inline constexpr int kScClose = 0xF060;

// Message box kinds.
inline constexpr uint32_t kMbIconWarning = 0x30;

// Open-file dialog flags.
inline constexpr uint32_t kOfnFileMustExist = 0x1000;
inline constexpr uint32_t kOfnShareAware = 0x4000;

}  // namespace sorv::ui
