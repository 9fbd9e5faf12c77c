#pragma once

#include <string>

#include "app/dialog/dialog_context.h"
#include "app/dialog/file_pane.h"
#include "app/dialog/ro_edit.h"
#include "app/dialog/version_pane.h"
#include "app/ui/dialog.h"
#include "engine/chip_info.h"
#include "images/image_check.h"

namespace sorv {

// The main window (template 101): adapter and connection status, the file
// or version pane, progress bar, output pane, "Get FW Version" and "Start".
class KrelAuxISPToolDlg : public ui::Dialog {
  public:
    KrelAuxISPToolDlg(ui::WindowSystem& system, DialogContext& context);

    void DoDataExchange() override;
    bool OnInitDialog() override;
    // Progress bar at value × 4096 / total.
    virtual void SetProgress(int32_t value, int32_t total);

    void RefreshPortStatus();
    bool QueryVersions();
    void OnGetFwVersion();
    void ShowVersionPane();
    void ArrangeLayout();

    // The two sinks of what the tool reports.
    void AppendOutput(std::wstring_view text);
    void AppendLog(std::wstring_view text);

    CRoEdit adapterEdit;
    CRoEdit statusEdit;
    CRoEdit outputPane;
    ui::ProgressBar progressBar;
    CDevProgDlg filePane;
    CSingleIspDlg versionPane;
    const int appIcon;

    bool portConnected = false;
    ChipInfo chipInfo{};
    FwImageInfo fwImageInfo{};
    std::wstring lastErrorLine;
    std::wstring fwFileStatusText;

  protected:
    // A run is going on (the run control keeps this).
    virtual bool RunActive() const { return false; }
    DialogContext& context_;

  private:
    intptr_t OnSysCommand(uintptr_t command, bool& handled);
    intptr_t OnPaint(bool& handled);
    void EnableCommands(bool enable);
};

}  // namespace sorv
