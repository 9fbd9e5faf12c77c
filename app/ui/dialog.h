#pragma once

#include <functional>
#include <vector>

#include "app/ui/window.h"

namespace sorv::ui {

// A dialog built from a template, with a message map: handlers by control
// id and notification, and by message.
class Dialog : public Window {
  public:
    Dialog(WindowSystem& system, int templateId);
    ~Dialog() override;

    // A modeless dialog, a child of parent when given; 0 when it failed.
    WindowId Create(WindowId parent);
    intptr_t DoModal(WindowId owner);
    void EndDialog(intptr_t result) const { system_->EndDialog(id_, result); }
    WindowId Parent() const { return parent_; }
    WindowSystem& System() const { return *system_; }

    // The control `id` of this dialog.
    WindowId Item(int id) const { return system_->Item(id_, id); }
    // Binds a control object to control `id` (data exchange).
    void BindControl(int id, Window& control) { control.Attach(*system_, Item(id)); }

    // --- called by the window system ---
    // The dialog's window exists; OnInitDialog follows.
    void Created(WindowId id) { SetHandle(*system_, id); }
    // Runs the handler a message maps to; handled is false when none does,
    // and the platform's default processing follows.
    intptr_t Dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled);

    // Start-up: the controls exist. True to let the system set the focus.
    virtual bool OnInitDialog();
    virtual void DoDataExchange() {}
    virtual void OnOK() { EndDialog(kIdOk); }
    virtual void OnCancel() { EndDialog(kIdCancel); }

  protected:
    using MessageHandler =
        std::function<intptr_t(uintptr_t wParam, intptr_t lParam, bool& handled)>;
    void OnCommand(int id, uint16_t notification, std::function<void()> handler);
    void OnMessage(uint32_t message, MessageHandler handler);

  private:
    struct CommandEntry {
        int id;
        uint16_t notification;
        std::function<void()> handler;
    };
    struct MessageEntry {
        uint32_t message;
        MessageHandler handler;
    };
    int templateId_;
    WindowId parent_ = 0;
    std::vector<CommandEntry> commands_;
    std::vector<MessageEntry> messages_;
};

}  // namespace sorv::ui
