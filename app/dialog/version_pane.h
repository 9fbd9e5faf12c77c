#pragma once

#include "app/ui/dialog.h"
#include "resources/resource_ids.h"

namespace sorv {

// Pane 112 of the one-step layout: the chip's firmware version and the F/W
// file's. The main window fills it.
class CSingleIspDlg : public ui::Dialog {
  public:
    explicit CSingleIspDlg(ui::WindowSystem& system) : Dialog(system, IDD_VERSION_PANE) {}

    void DoDataExchange() override {
        BindControl(IDC_CURRENT_LABEL, currentLabel);
        BindControl(IDC_NEW_LABEL, newLabel);
        BindControl(IDC_CURRENT_VALUE, currentValue);
        BindControl(IDC_NEW_VALUE, newValue);
    }

    ui::Static currentLabel;
    ui::Static newLabel;
    ui::Static currentValue;
    ui::Static newValue;
};

}  // namespace sorv
