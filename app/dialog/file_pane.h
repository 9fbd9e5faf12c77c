#pragma once

#include "app/dialog/ro_edit.h"
#include "app/settings.h"
#include "app/ui/dialog.h"

namespace sorv {

// Pane 110, "ISP File Setup": the ISP driver and F/W file paths, locked or
// with "Browse", coloured by whether they name something.
class CDevProgDlg : public ui::Dialog {
  public:
    CDevProgDlg(ui::WindowSystem& system, Settings& settings);

    bool OnInitDialog() override;
    void DoDataExchange() override;

    // Paths longer than this show their end.
    static constexpr int LONG_PATH_CHARS = 60;

    CRoEdit driverEdit;
    CRoEdit fwEdit;
    ui::Button fwBrowseButton;

  private:
    void FitPathEdits();
    void LockPathEdit(CRoEdit& edit, int browseId, int rightEdge);
    void ShowPath(CRoEdit& edit, const std::wstring& path);
    void CheckFilePaths();
    void OnBrowse(CRoEdit& edit);

    Settings& settings_;
};

}  // namespace sorv
