#pragma once

#include "app/ui/ui_types.h"

namespace sorv {

// Colours the windows signal state with.
inline constexpr ui::Colour kLightGrey{235, 235, 235};
inline constexpr ui::Colour kProblemRed{255, 0, 0};
inline constexpr ui::Colour kSuccessGreen{160, 240, 120};
inline constexpr ui::Colour kFailurePink{240, 160, 180};

// From the file pane to the main window: wParam 1 when the F/W file exists.
inline constexpr uint32_t WM_FW_FILE_STATUS = ui::kWmUser + 100;

}  // namespace sorv
