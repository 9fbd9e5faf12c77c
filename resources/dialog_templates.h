#pragma once

#include <cstdint>
#include <vector>

namespace sorv::ui {

// A control of a dialog template, as the resource script gives it.
struct ControlTemplate {
    const wchar_t* text;
    int id;
    const wchar_t* windowClass;  // "Button", "Static", "Edit", "msctls_progress32"
    uint32_t style;
    int x, y, width, height;  // dialog units
    int iconId = 0;           // an icon control's icon resource
};

// A dialog template: the window and its controls in tab order.
struct DialogTemplate {
    int id;
    int x, y, width, height;  // dialog units; the client area
    uint32_t style;
    uint32_t exStyle;
    const wchar_t* caption;  // null for a child without caption
    std::vector<ControlTemplate> controls;
    const wchar_t* font = L"MS Shell Dlg";
    int pointSize = 8;
};

// The program's templates by resource id; null for an unknown id.
const DialogTemplate* FindDialogTemplate(int id);
// A string of the string table; empty for an unknown id.
const wchar_t* FindString(int id);

}  // namespace sorv::ui
