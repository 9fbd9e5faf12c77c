#include "app/dialog/ro_edit.h"

namespace sorv {

CRoEdit::~CRoEdit() {
    if (backBrush != 0) system_->DeleteBrush(backBrush);
}

void CRoEdit::SetReadOnlyMode(bool flag) {
    readOnlyMode = flag ? 1 : 0;
}

intptr_t CRoEdit::OnChar(uint32_t character, uint32_t, uint32_t) {
    if (character == ui::kVkEscape) return 0;
    return readOnlyMode == 0 ? Default() : 0;
}

intptr_t CRoEdit::OnKeyDown(uint32_t key, uint32_t, uint32_t) {
    if (readOnlyMode == 1 && key == ui::kVkDelete) return 0;
    // The field takes Escape and drops it: a multi-line edit's own handling
    // would close the dialog.
    if (key == ui::kVkEscape) return 0;
    return Default();
}

uint32_t CRoEdit::OnGetDlgCode() {
    // Tab, Enter and Escape stay with the field, so Escape in the output
    // pane does not reach the dialog's exit.
    return static_cast<uint32_t>(Default()) | ui::kDlgcWantChars | ui::kDlgcWantAllKeys;
}

ui::BrushId CRoEdit::OnCtlColor(ui::Colour& text, ui::Colour& back) {
    if (backBrush == 0) RenewBrush();
    text = textColour;
    back = backColour;
    return backBrush;
}

void CRoEdit::RenewBrush() {
    if (backBrush != 0) system_->DeleteBrush(backBrush);
    backBrush = system_->CreateBrush(backColour);
}

void CRoEdit::SetTextColour(ui::Colour colour) {
    textColour = colour;
    RenewBrush();
    RedrawWindow(true, false);
}

void CRoEdit::SetBackColour(ui::Colour colour) {
    backColour = colour;
    RenewBrush();
    RedrawWindow(true, false);
}

}  // namespace sorv
