#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "app/dialog/dialog_context.h"
#include "app/dialog/file_pane.h"
#include "app/dialog/ro_edit.h"
#include "app/dialog/run_record.h"
#include "app/dialog/version_pane.h"
#include "app/run_verify.h"
#include "app/ui/dialog.h"
#include "app/update_run.h"
#include "engine/chip_info.h"
#include "images/image_check.h"

namespace sorv {

// The main window (template 101): adapter and connection status, the file
// or version pane, progress bar, output pane, "Get FW Version" and "Start".
class KrelAuxISPToolDlg : public ui::Dialog {
  public:
    KrelAuxISPToolDlg(ui::WindowSystem& system, DialogContext& context);
    ~KrelAuxISPToolDlg() override;

    void DoDataExchange() override;
    bool OnInitDialog() override;
    // Progress bar at value × 4096 / total.
    virtual void SetProgress(int32_t value, int32_t total);

    void RefreshPortStatus();
    bool QueryVersions();
    void OnGetFwVersion();
    void ShowVersionPane();
    void ArrangeLayout();

    // --- the run ---
    static constexpr int RUN_TIMER_ID = 1;
    static constexpr int kRunTimerMs = 100;
    void OnStart();
    void OnRunTimer(uintptr_t timerId, bool& handled);
    void LockUiForRun();
    void UnlockUiAfterRun();
    // The exit guard: refuses to close while the chip is being changed.
    void OnCancel() override;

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
    bool layoutDone_ = false;   // the layout is arranged: a refresh is the user's
    bool lockRefused_ = false;  // the last refresh met another run's lock
    ChipInfo chipInfo{};
    FwImageInfo fwImageInfo{};
    std::wstring lastErrorLine;
    std::wstring fwFileStatusText;

    // From "Start" until the timer has handled the run's end.
    bool RunActive() const { return runActive_; }

  protected:
    DialogContext& context_;

  private:
    intptr_t OnSysCommand(uintptr_t command, bool& handled);
    intptr_t OnPaint(bool& handled);
    void EnableCommands(bool enable);
    void OfferRetry(bool refused);
    void IspWorker();
    // The run's record in the history sorvisp-cli.exe keeps.
    void RecordRun(bool validated);
    bool MoveOneMessage();
    void StopAndJoinWorker();
    void SetRunCommandsEnabled(bool enable);
    // Holds the locks of the port the last scan found, for a step that
    // reaches the chip; doing names the step to another program.
    bool HoldFoundPort(const char* doing, std::wstring& why);

    std::thread workerThread_;
    bool runActive_ = false;
    // The image version the run writes, and what its Verify found; the
    // worker writes them before workerEnded_, the timer reads them after.
    uint32_t runFwVersion_ = 0;
    RunVerification verified_;
    std::atomic<bool> workerEnded_{false};
    // The run's steps, made as it starts: the worker takes them up to the
    // record, the timer the record.
    std::optional<UpdatePipeline> pipeline_;
    // The run's record for the history, filled as the run starts and ends.
    DialogRun record_;
    int64_t startCounter_ = 0;
    uint32_t foundPort_ = 0;  // where the last scan found the chip
};

}  // namespace sorv
