#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/ui_types.h"

namespace sorv::ui {

class Dialog;
class Window;

// What the open-file dialog is asked with.
struct OpenFileRequest {
    std::wstring defaultExtension;
    std::wstring initialName;
    std::wstring filter;  // "Text|*.ext|...||"
    uint32_t flags = 0;
};

// The window system the dialogs run on: Win32 for the product, headless for
// the tests. Every call is made on the dialogs' thread.
class WindowSystem {
  public:
    virtual ~WindowSystem() = default;

    // --- dialogs from templates ---
    // A modeless dialog (a child when parent is given); its OnInitDialog runs
    // before this returns.
    virtual WindowId CreateDialogWindow(int templateId, Dialog& dialog, WindowId parent) = 0;
    // A modal dialog: returns the result it ended with.
    virtual intptr_t RunModal(int templateId, Dialog& dialog, WindowId owner) = 0;
    virtual void EndDialog(WindowId dialog, intptr_t result) = 0;
    virtual void Destroy(WindowId window) = 0;
    // A control of a dialog by id; 0 when there is none.
    virtual WindowId Item(WindowId dialog, int id) = 0;
    // Routes a control's keys, dialog code and colour requests to object.
    virtual void Attach(WindowId control, Window& object) = 0;
    virtual void Detach(WindowId control) = 0;
    // The default processing of the message the attached object is handling.
    virtual intptr_t DefaultProcessing(WindowId control) = 0;

    // --- any window ---
    virtual void SetText(WindowId window, std::wstring_view text) = 0;
    virtual std::wstring Text(WindowId window) = 0;
    // The text's length in characters, without copying it.
    virtual int TextLength(WindowId window) = 0;
    virtual void Show(WindowId window, bool show) = 0;
    virtual bool IsVisible(WindowId window) = 0;
    virtual void Enable(WindowId window, bool enable) = 0;
    virtual bool IsEnabled(WindowId window) = 0;
    virtual void SetFocus(WindowId window) = 0;
    // The window's rectangle in its parent's client coordinates (on the
    // screen for a top-level window), in pixels.
    virtual Rect RectInParent(WindowId window) = 0;
    virtual void Move(WindowId window, const Rect& rect) = 0;
    // New size, same position and Z order.
    virtual void Resize(WindowId window, int width, int height) = 0;
    virtual void Redraw(WindowId window, bool erase, bool now) = 0;
    virtual bool IsMinimised(WindowId window) = 0;
    virtual intptr_t Send(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

    // --- edit controls ---
    virtual void SetSelection(WindowId edit, int from, int to) = 0;
    virtual void ReplaceSelection(WindowId edit, std::wstring_view text) = 0;
    virtual void ScrollCaret(WindowId edit) = 0;
    // Characters on the line holding character `index`.
    virtual int LineLength(WindowId edit, int index) = 0;
    // The most characters the edit takes (the platform's default is small).
    virtual void SetTextLimit(WindowId edit, int characters) = 0;

    // --- progress bars ---
    virtual void SetRange(WindowId bar, int low, int high) = 0;
    virtual void SetPosition(WindowId bar, int position) = 0;

    // --- brushes ---
    virtual BrushId CreateBrush(Colour colour) = 0;
    virtual void DeleteBrush(BrushId brush) = 0;

    // --- frame, menus, timers, boxes ---
    virtual void SetIcons(WindowId window, int iconId) = 0;
    // The icon's handle, as the drag-icon query answers it.
    virtual intptr_t IconHandle(int iconId) = 0;
    virtual void DrawIconCentred(WindowId window, int iconId) = 0;
    virtual std::wstring LoadText(int id) = 0;
    // Appends a separator (command 0) or an item to the system menu.
    virtual void AppendSystemMenu(WindowId window, int command, std::wstring_view text) = 0;
    virtual void EnableSystemCommand(WindowId window, int command, bool enable) = 0;
    virtual void SetTimer(WindowId window, int id, int periodMs) = 0;
    virtual void KillTimer(WindowId window, int id) = 0;
    virtual void ShowMessageBox(WindowId owner, std::wstring_view text, std::wstring_view caption,
                                uint32_t kind) = 0;
    // The chosen file's full path, or nothing when the user cancels.
    virtual std::optional<std::wstring> OpenFile(WindowId owner,
                                                 const OpenFileRequest& request) = 0;
};

}  // namespace sorv::ui
