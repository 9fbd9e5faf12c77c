#pragma once

#include "app/log_file.h"
#include "app/ui/dialog.h"
#include "resources/resource_ids.h"

namespace sorv {

// About: the title on one line, the tool version on the next.
class CAboutDlg : public ui::Dialog {
  public:
    explicit CAboutDlg(ui::WindowSystem& system) : Dialog(system, IDD_ABOUT) {}

    void DoDataExchange() override { BindControl(IDC_ABOUT_VERSION, versionText); }
    bool OnInitDialog() override {
        Dialog::OnInitDialog();
        versionText.SetText(std::wstring(kToolTitle) + L"\nVersion " + kToolVersion);
        return true;
    }

    ui::Static versionText;
};

}  // namespace sorv
