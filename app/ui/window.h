#pragma once

#include <string>
#include <string_view>

#include "app/ui/ui_types.h"
#include "app/ui/window_system.h"

namespace sorv::ui {

// A window of the window system, reached through its id. A control object
// bound to a dialog's control (BindControl) also gets that control's keys,
// dialog code and colour requests through the virtual handlers below.
class Window {
  public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window();

    // Takes the control as this object's: its messages come here from now on.
    void Attach(WindowSystem& system, WindowId id);
    WindowId Id() const { return id_; }

    void SetText(std::wstring_view text) const { system_->SetText(id_, text); }
    std::wstring Text() const { return system_->Text(id_); }
    int GetWindowTextLength() const { return system_->TextLength(id_); }
    void ShowWindow(bool show) const { system_->Show(id_, show); }
    void SetFocus() const { system_->SetFocus(id_); }
    Rect RectInParent() const { return system_->RectInParent(id_); }
    void MoveWindow(const Rect& rect) const { system_->Move(id_, rect); }
    void RedrawWindow(bool erase, bool now) const { system_->Redraw(id_, erase, now); }

    // --- messages of an attached control; each may hand the message on ---
    virtual intptr_t OnChar(uint32_t character, uint32_t repeat, uint32_t flags);
    virtual intptr_t OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags);
    virtual uint32_t OnGetDlgCode();
    // The colour request its parent reflects back: sets the colours to paint
    // with and returns the brush for the background; 0 for the default.
    virtual BrushId OnCtlColor(Colour& text, Colour& back);

  protected:
    // The platform's own processing of the message being handled.
    intptr_t Default() const { return system_->DefaultProcessing(id_); }
    // For a dialog, whose id comes from its creation.
    void SetHandle(WindowSystem& system, WindowId id);

    WindowSystem* system_ = nullptr;
    WindowId id_ = 0;

  private:
    bool attached_ = false;
};

class Edit : public Window {
  public:
    void SetSel(int from, int to) const { system_->SetSelection(id_, from, to); }
    void ReplaceSel(std::wstring_view text) const { system_->ReplaceSelection(id_, text); }
    void ScrollCaret() const { system_->ScrollCaret(id_); }
    int LineLength(int index) const { return system_->LineLength(id_, index); }
    void SetLimitText(int characters) const { system_->SetTextLimit(id_, characters); }
};

class ProgressBar : public Window {
  public:
    void SetRange(int low, int high) const { system_->SetRange(id_, low, high); }
    void SetPos(int position) const { system_->SetPosition(id_, position); }
};

using Button = Window;
using Static = Window;

}  // namespace sorv::ui
