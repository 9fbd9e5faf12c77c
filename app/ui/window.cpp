/*
 * Ties a Window to its system and id and gives the handlers their defaults: keys and dialog code
 * go to the platform, colour requests answer 0.
 */
#include "app/ui/window.h"

namespace sorv::ui {

Window::~Window() {
    if (attached_ && system_ != nullptr) system_->Detach(id_);
}

void Window::Attach(WindowSystem& system, WindowId id) {
    SetHandle(system, id);
    // No control, so nothing is routed and the destructor has nothing to detach.
    if (id == 0) return;
    system.Attach(id, *this);
    attached_ = true;
}

void Window::SetHandle(WindowSystem& system, WindowId id) {
    system_ = &system;
    id_ = id;
}

intptr_t Window::OnChar(uint32_t, uint32_t, uint32_t) {
    return Default();
}

intptr_t Window::OnKeyDown(uint32_t, uint32_t, uint32_t) {
    return Default();
}

uint32_t Window::OnGetDlgCode() {
    return static_cast<uint32_t>(Default());
}

BrushId Window::OnCtlColor(Colour&, Colour&) {
    return 0;
}

}  // namespace sorv::ui
