/*
 * Turns window messages into handler calls. The window system reports the window's id through
 * Created, then calls OnInitDialog, and later passes messages to Dispatch, which searches the
 * handlers that OnCommand and OnMessage have stored.
 */
#include "app/ui/dialog.h"

#include <utility>

namespace sorv::ui {

Dialog::Dialog(WindowSystem& system, int templateId) : templateId_(templateId) {
    SetHandle(system, 0);
}

Dialog::~Dialog() {
    // The id is 0 after DoModal, or once Created(0) has reported the window gone, so nothing is
    // destroyed twice.
    if (id_ != 0) system_->Destroy(id_);
}

WindowId Dialog::Create(WindowId parent) {
    parent_ = parent;
    return system_->CreateDialogWindow(templateId_, *this, parent);
}

intptr_t Dialog::DoModal(WindowId owner) {
    parent_ = owner;
    const intptr_t result = system_->RunModal(templateId_, *this, owner);
    id_ = 0;  // the modal window is gone
    return result;
}

bool Dialog::OnInitDialog() {
    DoDataExchange();
    return true;
}

void Dialog::OnCommand(int id, uint16_t notification, std::function<void()> handler) {
    commands_.push_back({id, notification, std::move(handler)});
}

void Dialog::OnMessage(uint32_t message, MessageHandler handler) {
    messages_.push_back({message, std::move(handler)});
}

intptr_t Dialog::Dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) {
    handled = true;
    if (message == kWmCommand) {
        const int id = static_cast<int>(wParam & 0xFFFF);
        const auto notification = static_cast<uint16_t>(wParam >> 16 & 0xFFFF);
        // Stored handlers come first, so one bound to kIdOk replaces OnOK; of two equal entries
        // the earlier wins.
        for (const CommandEntry& c : commands_) {
            if (c.id == id && c.notification == notification) {
                c.handler();
                return 0;
            }
        }
        if (notification == kButtonClicked && id == kIdOk) {
            OnOK();
            return 0;
        }
        if (notification == kButtonClicked && id == kIdCancel) {
            OnCancel();
            return 0;
        }
    }
    // A command left unmatched can still be taken here as a plain message; the handler may clear
    // handled to ask for default processing.
    for (const MessageEntry& m : messages_) {
        if (m.message == message) return m.handler(wParam, lParam, handled);
    }
    handled = false;
    return 0;
}

}  // namespace sorv::ui
