// The run: "Start" loads both images and hands the backend to a worker
// thread; a 100 ms timer follows the engine's state until the run ends.
#include "app/dialog/dialog_colours.h"
#include "app/dialog/main_dialog.h"

#include <utility>

#include "app/report_text.h"
#include "app/update_run.h"
#include "images/file_reader.h"
#include "platform/utf8.h"
#include "resources/resource_ids.h"

namespace sorv {
namespace {

constexpr wchar_t kThreadFailed[] = L"Start Krel ISP work thread... failed!\r\n";
// The dialog takes its two files as they are, never a package: a station
// that asks for signed packages alone is not updated from here.
constexpr wchar_t kSignedPackagesOnly[] =
    L"Not started: Config.ini sets RequireSignedPackage=1, so this station takes only a signed "
    L"firmware package. Update with: sorvisp-cli.exe update --package FILE\r\n";
constexpr wchar_t kStillRunning[] =
    L"Not allowed to exit!\r\nISP is still running!\r\nPlease wait!";

}  // namespace

void KrelAuxISPToolDlg::OnStart() {
    IspEngine& engine = context_.engine;
    context_.log.WriteRunHeader(*engine.clock);
    if (context_.settings.requireSignedPackage) {
        AppendOutput(kSignedPackagesOnly);
        AppendLog(kSignedPackagesOnly);
        return;
    }
    // Held until the run's end has been shown: no other program reaches
    // the chip meanwhile, and none is written to while another holds it.
    std::wstring why;
    if (!HoldFoundPort("run", why)) {
        AppendOutput(why);
        AppendLog(why);
        return;
    }
    // What the readers and loads say is not shown: a run without an image
    // reports that itself.
    uint32_t size = 0;
    std::wstring message;
    if (ReadDriverFile(context_.settings.driverFilePath, size, message)) {
        engine.LoadIspDriverImage(DriverFileReader().Bytes().data(), size);
    } else {
        engine.ReleaseIspDriverImage();
    }
    runFwVersion_ = 0;
    if (ReadFwFile(context_.settings.fwFilePath, size, message)) {
        FwImageInfo record;
        if (engine.LoadFwImage(FwFileReader().Bytes().data(), size, record))
            runFwVersion_ = record.fwVersion;
    } else {
        engine.ReleaseFwImage();
    }

    record_ = DialogRun{};
    record_.started = engine.clock->LocalNow();
    record_.gfx = context_.activeGfx;
    record_.port = foundPort_;
    record_.fwPath = context_.settings.fwFilePath;
    record_.driverPath = context_.settings.driverFilePath;
    record_.fwVersion = runFwVersion_;
    startCounter_ = engine.clock->CounterNow();
    GfxLib* gfx = context_.activeGfx;
    if (gfx != nullptr) gfx->Uninit();
    workerEnded_ = false;
    verified_ = RunVerification{};
    // The dialog's hooks: its end is shown by the timer, its record written
    // from there once it is.
    UpdateHooks hooks;
    hooks.verified = [this](const RunVerification& verified) { verified_ = verified; };
    hooks.record = [this](bool validated, const RunVerification&) { RecordRun(validated); };
    pipeline_.emplace(FrontEnd::Dialog, engine, context_.Session(), gfx, runFwVersion_,
                      std::move(hooks));
    if (!context_.startWorker(workerThread_, [this] { IspWorker(); })) {
        context_.ReleaseLocks();
        if (gfx != nullptr) gfx->Init();
        AppendOutput(kThreadFailed);
        return;
    }
    runActive_ = true;
    System().SetTimer(Id(), RUN_TIMER_ID, kRunTimerMs);
    LockUiForRun();
    const int end = static_cast<int>(outputPane.Text().size());
    outputPane.SetSel(end, end);
    outputPane.ScrollCaret();
}

void KrelAuxISPToolDlg::IspWorker() {
    GfxLib* gfx = context_.activeGfx;
    if (gfx != nullptr) gfx->Init();
    // A completed run is held to the image's version, as the command line
    // holds it: a chip that validated it and runs another has failed.
    pipeline_->Update();
    if (gfx != nullptr) gfx->Uninit();
    workerEnded_ = true;
}

void KrelAuxISPToolDlg::SetRunCommandsEnabled(bool enable) {
    System().EnableSystemCommand(Id(), ui::kScClose, enable);
    for (const int id : {IDC_START, IDC_GET_FW_VERSION, IDC_REFRESH}) {
        System().Enable(Item(id), enable);
    }
    if (!context_.settings.oneStepProgramming) {
        for (const int id : {IDC_DRIVER_BROWSE, IDC_FW_BROWSE}) {
            System().Enable(filePane.Item(id), enable);
        }
    }
}

void KrelAuxISPToolDlg::LockUiForRun() {
    SetRunCommandsEnabled(false);
    outputPane.SetBackColour(ui::kWhite);
    outputPane.SetFocus();
    progressBar.SetRange(0, 4096);
}

void KrelAuxISPToolDlg::UnlockUiAfterRun() {
    SetRunCommandsEnabled(true);
}

bool KrelAuxISPToolDlg::MoveOneMessage() {
    const auto text = context_.engine.TakeNextMessage();
    if (!text) return false;
    AppendOutput(*text);
    AppendLog(*text);
    return true;
}

void KrelAuxISPToolDlg::OnRunTimer(uintptr_t timerId, bool& handled) {
    if (timerId != RUN_TIMER_ID) {
        handled = false;
        return;
    }
    IspEngine& engine = context_.engine;
    const uint32_t state = engine.runState;
    const uint32_t total = engine.bytesTotal;
    const uint32_t percent = total != 0 ? engine.bytesSent * 100u / total : 0;
    SetProgress(static_cast<int32_t>(percent & 0xFF), 100);
    MoveOneMessage();
    // The end is shown once the worker's Verify is done too.
    if ((state & 0x80) == 0 || !workerEnded_) return;

    // The worker's Uninit comes after the end shows; the backend is taken
    // back only once the worker is gone.
    if (workerThread_.joinable()) workerThread_.join();
    context_.ReleaseLocks();
    while (MoveOneMessage()) {
    }
    System().KillTimer(Id(), RUN_TIMER_ID);
    const bool validated = state == kRunDone;
    const bool completed = validated && verified_.matches;
    std::wstring errorLine = validated ? L"" : RunErrorLine(engine, context_.activeGfx);
    if (validated && !verified_.matches) errorLine = L"Error: " + verified_.error + L"\r\n";
    const wchar_t* verdict = completed ? kRunCompleted : kRunFailedText;
    outputPane.SetBackColour(completed ? kSuccessGreen : kFailurePink);
    const std::wstring verifyLine = validated ? verified_.line : L"";
    for (const std::wstring_view text :
         {std::wstring_view(verifyLine), std::wstring_view(errorLine),
          std::wstring_view(verdict)}) {
        if (text.empty()) continue;
        AppendOutput(text);
        AppendLog(text);
    }
    pipeline_->Record();
    UnlockUiAfterRun();
    outputPane.RedrawWindow(true, true);
    if (context_.activeGfx != nullptr) context_.activeGfx->Init();
    runActive_ = false;
}

void KrelAuxISPToolDlg::RecordRun(bool validated) {
    Clock& clock = *context_.engine.clock;
    record_.validated = validated;
    record_.verified = verified_;
    record_.durationMs = static_cast<int64_t>((clock.CounterNow() - startCounter_) * 1000 /
                                              clock.CounterFrequency());
    std::string problem;
    // The pane ends on the verdict; the log says what kept the record out.
    if (!AppendDialogRun(DialogRunRecord(record_, context_.engine), problem))
        AppendLog(L"History not written: " + FromUtf8(problem) + L"\r\n");
}

void KrelAuxISPToolDlg::OnCancel() {
    // The stop is asked for in the same step as the check, so a run cannot
    // pass runState 1 in between and be cut short.
    if (workerThread_.joinable() && !context_.engine.StopUnlessIdentified()) {
        System().ShowMessageBox(Id(), kStillRunning, kToolTitle, ui::kMbIconWarning);
        return;
    }
    StopAndJoinWorker();
    EndDialog(ui::kIdCancel);
}

void KrelAuxISPToolDlg::StopAndJoinWorker() {
    // Closing before the chip is touched: the run stops at its next step,
    // as a failed run ends, and the worker is waited for.
    if (!workerThread_.joinable()) return;
    context_.engine.stopRequested = true;
    workerThread_.join();
    context_.ReleaseLocks();
}

}  // namespace sorv
