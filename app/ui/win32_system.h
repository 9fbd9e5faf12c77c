/*
 * Declares the Win32 implementation of the window layer, which dialogs and control objects reach
 * through the WindowSystem interface using window ids. A control object is registered with Attach,
 * and ObjectOf finds it again when a message arrives for its control. The message being handled is
 * recorded in `current`, so a handler can ask for the platform's own processing without passing
 * the message along.
 */
#pragma once

#include <map>
#include <vector>

#include "app/ui/window_system.h"

namespace sorv::ui {

// The window layer on Win32: dialogs from the program's resources, controls
// subclassed for their objects, colours through WM_CTLCOLOR* reflected to
// the control objects.
class Win32System final : public WindowSystem {
  public:
    Win32System();
    ~Win32System() override;

    WindowId CreateDialogWindow(int templateId, Dialog& dialog, WindowId parent) override;
    intptr_t RunModal(int templateId, Dialog& dialog, WindowId owner) override;
    // The result given here is what RunModal returns. On Win32 this ends modal dialogs only; a
    // modeless one from CreateDialogWindow is closed with Destroy.
    void EndDialog(WindowId dialog, intptr_t result) override;
    void Destroy(WindowId window) override;
    WindowId Item(WindowId dialog, int id) override;
    void Attach(WindowId control, Window& object) override;
    void Detach(WindowId control) override;
    // The signature carries no message, so the call has meaning only while a handler of this
    // control is running; Window::Default() reaches it from there.
    intptr_t DefaultProcessing(WindowId control) override;
    void SetText(WindowId window, std::wstring_view text) override;
    std::wstring Text(WindowId window) override;
    int TextLength(WindowId window) override;
    void Show(WindowId window, bool show) override;
    bool IsVisible(WindowId window) override;
    void Enable(WindowId window, bool enable) override;
    bool IsEnabled(WindowId window) override;
    void SetFocus(WindowId window) override;
    Rect RectInParent(WindowId window) override;
    void Move(WindowId window, const Rect& rect) override;
    void Resize(WindowId window, int width, int height) override;
    void Redraw(WindowId window, bool erase, bool now) override;
    bool IsMinimised(WindowId window) override;
    intptr_t Send(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void SetSelection(WindowId edit, int from, int to) override;
    void ReplaceSelection(WindowId edit, std::wstring_view text) override;
    void ScrollCaret(WindowId edit) override;
    int LineLength(WindowId edit, int index) override;
    void SetTextLimit(WindowId edit, int characters) override;
    void SetRange(WindowId bar, int low, int high) override;
    void SetPosition(WindowId bar, int position) override;
    // A brush handed back from OnCtlColor must outlive the painting done with it, so delete it
    // only once no control still answers with it.
    BrushId CreateBrush(Colour colour) override;
    void DeleteBrush(BrushId brush) override;
    void SetIcons(WindowId window, int iconId) override;
    intptr_t IconHandle(int iconId) override;
    void DrawIconCentred(WindowId window, int iconId) override;
    std::wstring LoadText(int id) override;
    void AppendSystemMenu(WindowId window, int command, std::wstring_view text) override;
    void EnableSystemCommand(WindowId window, int command, bool enable) override;
    void SetTimer(WindowId window, int id, int periodMs) override;
    void KillTimer(WindowId window, int id) override;
    void ShowMessageBox(WindowId owner, std::wstring_view text, std::wstring_view caption,
                        uint32_t kind) override;
    std::optional<std::wstring> OpenFile(WindowId owner, const OpenFileRequest& request) override;

    // The object attached to a control, or null (for the window procedures).
    Window* ObjectOf(WindowId control) const;

    // One message as the window procedure received it, kept whole so that it can be passed on
    // unchanged.
    struct Current {
        WindowId control;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    // A vector because messages nest: a handler that sends a message on the same thread is
    // re-entered before it returns, and the outer message must still be there afterwards.
    std::vector<Current> current;

  private:
    // Holds plain pointers and owns none of them, so a control object has to stay alive for as
    // long as its entry is here.
    std::map<WindowId, Window*> objects_;
};

}  // namespace sorv::ui
