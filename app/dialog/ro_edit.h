#pragma once

#include <cstdint>

#include "app/ui/window.h"

namespace sorv {

// The edit control of every field: a read-only mode that still lets the
// user select and scroll, and its own text and background colours.
class CRoEdit : public ui::Edit {
  public:
    CRoEdit() = default;
    ~CRoEdit() override;

    virtual void SetReadOnlyMode(bool flag);
    intptr_t OnChar(uint32_t character, uint32_t repeat, uint32_t flags) override;
    intptr_t OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags) override;
    uint32_t OnGetDlgCode() override;
    ui::BrushId OnCtlColor(ui::Colour& text, ui::Colour& back) override;

    void SetTextColour(ui::Colour colour);
    void SetBackColour(ui::Colour colour);

    uint8_t readOnlyMode = 0;
    ui::BrushId backBrush = 0;  // made on first use, once the control exists
    ui::Colour textColour = ui::kBlack;
    ui::Colour backColour = ui::kWhite;

  private:
    void RenewBrush();
};

}  // namespace sorv
