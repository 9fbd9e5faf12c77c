#include "app/dialog/main_dialog.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>

#include "app/backend_table.h"
#include "app/dialog/about_dialog.h"
#include "app/dialog/dialog_colours.h"
#include "app/report_text.h"
#include "images/file_reader.h"
#include "platform/utf8.h"
#include "resources/resource_ids.h"

namespace sorv {
namespace {

// The About entry of the system menu; the platform uses the low four bits.
constexpr int IDM_ABOUTBOX = 0x0010;
constexpr int kGap = 5;  // pixels between the stacked controls
// The output pane takes far more than the platform's default of about 30,000
// characters, and keeps at most this many, so a day of runs never fills it.
constexpr int kOutputPaneLimit = 4 << 20;
// In characters, 1,048,576, a quarter of the limit set on the control, so AppendOutput trims long
// before the control would refuse text.
constexpr size_t kOutputPaneKeep = 1 << 20;
// The status when another program holds the chip's port.
constexpr wchar_t kInUseText[] = L"In use";
constexpr wchar_t kLockErrorText[] = L"Lock error";

}  // namespace

KrelAuxISPToolDlg::KrelAuxISPToolDlg(ui::WindowSystem& system, DialogContext& context)
    : Dialog(system, IDD_MAIN),
      filePane(system, context.settings),
      versionPane(system),
      appIcon(IDI_APP),
      context_(context) {
    OnMessage(ui::kWmSysCommand,
              [this](uintptr_t w, intptr_t, bool& handled) { return OnSysCommand(w, handled); });
    OnMessage(ui::kWmPaint,
              [this](uintptr_t, intptr_t, bool& handled) { return OnPaint(handled); });
    OnMessage(ui::kWmQueryDragIcon,
              [this](uintptr_t, intptr_t, bool&) { return System().IconHandle(appIcon); });
    OnCommand(IDC_GET_FW_VERSION, ui::kButtonClicked, [this] { OnGetFwVersion(); });
    OnCommand(IDC_REFRESH, ui::kButtonClicked, [this] { RefreshPortStatus(); });
    OnCommand(IDC_START, ui::kButtonClicked, [this] { OnStart(); });
    OnMessage(ui::kWmTimer, [this](uintptr_t id, intptr_t, bool& handled) -> intptr_t {
        OnRunTimer(id, handled);
        return 0;
    });
    OnMessage(WM_FW_FILE_STATUS, [this](uintptr_t w, intptr_t, bool&) -> intptr_t {
        // Without these two conditions, editing the F/W path could enable Start with no chip
        // connected or in the middle of a run.
        if (portConnected && !RunActive()) System().Enable(Item(IDC_START), w != 0);
        return 0;
    });
}

// The worker has to be finished before the members go, as destroying a std::thread that is still
// joinable ends the program.
KrelAuxISPToolDlg::~KrelAuxISPToolDlg() {
    StopAndJoinWorker();
}

void KrelAuxISPToolDlg::DoDataExchange() {
    BindControl(IDC_ADAPTER, adapterEdit);
    BindControl(IDC_STATUS, statusEdit);
    BindControl(IDC_OUTPUT, outputPane);
    BindControl(IDC_PROGRESS, progressBar);
}

bool KrelAuxISPToolDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    if (const std::wstring about = System().LoadText(IDS_ABOUT); !about.empty()) {
        System().AppendSystemMenu(Id(), 0, L"");
        System().AppendSystemMenu(Id(), IDM_ABOUTBOX, about);
    }
    System().SetIcons(Id(), appIcon);

    std::wstring message;
    if (!context_.loadSettings(context_.settings, context_.engine, message)) AppendOutput(message);
    std::wstring problem;
    // Has to precede the log's start and the first scan: it may switch the engine to the virtual
    // clock, and it creates the candidates. Messages up to this point go to the output pane only.
    context_.SetUpBackends(problem);
    if (!problem.empty()) AppendOutput(problem);

    context_.log.StartUp(context_.settings.keepLogFile, *context_.engine.clock);
    SetText(std::wstring(kToolTitle) + L" v" + kToolVersion);

    for (CRoEdit* edit : {&adapterEdit, &statusEdit}) {
        edit->SetReadOnlyMode(true);
        edit->SetBackColour(kLightGrey);
    }
    // The scan runs before the layout because ArrangeLayout needs portConnected, both to decide
    // whether to read versions and for the file pane's message to set Start.
    RefreshPortStatus();
    ArrangeLayout();
    // Until this is set, RefreshPortStatus neither reads versions nor touches the version pane,
    // which does not exist during the first scan. OfferRetry also only records its argument, which
    // is why it is called again below.
    layoutDone_ = true;
    // Refused at start: the one-step layout offers the retry now.
    OfferRetry(lockRefused_);
    outputPane.SetReadOnlyMode(true);
    outputPane.SetLimitText(kOutputPaneLimit);
    outputPane.SetFocus();
    // False tells the platform that the focus has been set here and should not be moved to the
    // first control.
    return false;
}

void KrelAuxISPToolDlg::EnableCommands(bool enable) {
    System().Enable(Item(IDC_START), enable);
    System().Enable(Item(IDC_GET_FW_VERSION), enable);
}

// The backends come first, and the port is not tried if they are refused. It relies on the port
// and backend of the last scan, and the caller must release the locks when done.
bool KrelAuxISPToolDlg::HoldFoundPort(const char* doing, std::wstring& why) {
    return context_.HoldBackends(doing, why) &&
           context_.HoldPort(context_.activeGfx, foundPort_, why);
}

// The one-step layout hides "Refresh": while another run holds the chip
// (or its lock cannot be used) it is shown, so the user can try again.
void KrelAuxISPToolDlg::OfferRetry(bool refused) {
    lockRefused_ = refused;
    if (!context_.settings.oneStepProgramming || !layoutDone_) return;
    System().Show(Item(IDC_REFRESH), refused);
}

void KrelAuxISPToolDlg::RefreshPortStatus() {
    uint32_t port = context_.settings.portSetting;
    portConnected = false;
    EnableCommands(false);

    // Another program driving a chip here: the dialog scans nothing, and
    // says who it waits for.
    std::wstring why;
    if (!context_.HoldBackends("scan", why)) {
        AppendOutput(why);
        AppendLog(why);
        adapterEdit.SetTextColour(kProblemRed);
        statusEdit.SetTextColour(kProblemRed);
        adapterEdit.SetText(L"N/A");
        statusEdit.SetText(context_.LockFailed() ? kLockErrorText : kInUseText);
        OfferRetry(true);
        return;
    }
    std::wstring report;
    GfxLib* active = nullptr;
    AdapterResult result =
        InitGraphicsAdapter(context_.Candidates(), context_.Selector(), &port, report, active);
    context_.activeGfx = active;
    if (active != nullptr) context_.engine.gfx = active;
    foundPort_ = port;
    AppendLog(report);
    AppendLog(kScanRule);
    const bool inUse =
        result == ADAPTER_CONNECTED && !context_.HoldPort(active, port, why, ChipAccess::Read);
    context_.ReleaseLocks();
    if (inUse) {
        AppendOutput(why);
        AppendLog(why);
    }

    std::wstring adapterText;
    if (active != nullptr) {
        const std::wstring id = FromUtf8(PortText(PortFormat::Window, port));
        const auto& candidates = context_.Candidates();
        const bool intel = std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) {
            return c.backend == active && (c.selector == GFX_INTEL || c.selector == GFX_INTEL_IGCL);
        });
        // Both Intel paths are "Intel" here, the one name the window knows.
        const std::wstring vendor = intel ? L"Intel" : active->vendorName;
        if (port == 0 && intel) {
            adapterText = vendor;
        } else if (!active->portType.empty()) {
            adapterText =
                fmt::format(L"{}: {} [{}] {}", vendor, id, active->portType, active->portStatus);
        } else {
            adapterText = fmt::format(L"{}: {} {}", vendor, id, active->portStatus);
        }
    }
    adapterEdit.SetTextColour(kProblemRed);
    statusEdit.SetTextColour(kProblemRed);
    if (context_.Selector() == GFX_AUTO && result != ADAPTER_CONNECTED) {
        adapterEdit.SetText(L"No available graphics port!");
        statusEdit.SetText(L"Not connected!");
        return;
    }
    adapterEdit.SetText(adapterText);
    OfferRetry(inUse);
    if (inUse) {
        statusEdit.SetText(context_.LockFailed() ? kLockErrorText : kInUseText);
        return;
    }
    switch (result) {
        case ADAPTER_CONNECTED:
            statusEdit.SetText(L"Connected");
            adapterEdit.SetTextColour(ui::kBlack);
            statusEdit.SetTextColour(ui::kBlack);
            portConnected = true;
            EnableCommands(true);
            // A retry in the one-step layout reads the versions as its start does.
            if (context_.settings.oneStepProgramming && layoutDone_) {
                QueryVersions();
                ShowVersionPane();
            }
            break;
        case ADAPTER_PORT_NOT_FOUND:
            statusEdit.SetText(L"Port not found");
            adapterEdit.SetTextColour(ui::kBlack);
            break;
        case ADAPTER_INIT_FAILED:
            statusEdit.SetText(L"Init failed");
            break;
        default:
            adapterEdit.SetText(L"N/A");
            statusEdit.SetText(L"Failed");
            break;
    }
}

bool KrelAuxISPToolDlg::QueryVersions() {
    IspEngine& engine = context_.engine;
    std::wstring why;
    bool read = false;
    if (!HoldFoundPort("Get FW Version", why)) {
        chipInfo = ChipInfo{};
        lastErrorLine = why.substr(0, why.find(L'\r'));
    } else {
        read = engine.ReadChipInfo(chipInfo);
        if (!read) lastErrorLine = QueryErrorLine(engine, context_.activeGfx);
    }
    context_.ReleaseLocks();
    uint32_t size = 0;
    if (!ReadFwFile(context_.settings.fwFilePath, size, fwFileStatusText)) {
        fwImageInfo = FwImageInfo{};
        // The window shows the reader's own text alone; its reason goes to
        // the log.
        if (const size_t end = fwFileStatusText.find(L"\r\n");
            end != std::wstring::npos && end + 2 < fwFileStatusText.size()) {
            const std::wstring& path = context_.settings.fwFilePath;
            AppendLog((path.empty() ? std::wstring(L"F/W file (no path given)")
                                    : L"F/W file '" + path + L"'") +
                      L": " + fwFileStatusText.substr(end + 2));
            fwFileStatusText.resize(end + 2);
        }
    } else if (engine.LoadFwImage(FwFileReader().Bytes().data(), size, fwImageInfo)) {
        fwFileStatusText.clear();
    } else {
        fwFileStatusText = engine.GetLastErrorText();
    }
    return read;
}

void KrelAuxISPToolDlg::OnGetFwVersion() {
    outputPane.SetBackColour(ui::kWhite);
    // The range matches SetProgress, which scales a full run to 4096.
    progressBar.SetRange(0, 4096);
    QueryVersions();
    // The report follows the chip's type alone: a chip of neither model
    // reads as a failed query, with the error line of the last one.
    const VersionQuery q{true, chipInfo, lastErrorLine, true, fwImageInfo, fwFileStatusText};
    const std::wstring report = VersionReport(q);
    AppendLog(report);
    outputPane.SetText(report);
}

void KrelAuxISPToolDlg::ShowVersionPane() {
    ui::Static* target = &versionPane.currentValue;
    std::wstring text;
    std::wstring extraLogLine;
    const bool known = portConnected && chipInfo.chipType != 0;
    // Shown again once a chip is known: a retry after a refused start
    // reads the versions anew.
    versionPane.newLabel.ShowWindow(known);
    versionPane.newValue.ShowWindow(known);
    if (known) {
        text = ChipInfoText(chipInfo);
        versionPane.currentValue.SetText(text);
        AppendLog(L"Current on-board info: " + text + L"\r\n");
        if (fwImageInfo.type != 0 && fwImageInfo.fwVersion != 0) {
            text = L"New F/W Version: " + FwImageText(fwImageInfo.fwVersion);
        } else if (fwImageInfo.type != 0) {
            text = L"No F/W version information!";
        } else {
            text = fwFileStatusText;
        }
        target = &versionPane.newValue;
    } else {
        text = L"Failed to connect device!";
        extraLogLine = lastErrorLine + L"\r\n";
    }
    target->SetText(text);
    AppendLog(L"New F/W version: " + text + L"\r\n");
    AppendLog(extraLogLine);
    if (!known) System().Enable(Item(IDC_START), false);
}

// Creates the pane for the chosen form, then stacks the other controls under it and fits the
// window's height to them.
void KrelAuxISPToolDlg::ArrangeLayout() {
    ui::Dialog* pane = &filePane;
    if (context_.settings.oneStepProgramming) {
        System().Show(Item(IDC_REFRESH), false);
        System().Show(Item(IDC_GET_FW_VERSION), false);
        System().SetText(Item(IDC_START), L"Update");
        versionPane.Create(Id());
        versionPane.ShowWindow(true);
        if (portConnected) QueryVersions();
        ShowVersionPane();
        pane = &versionPane;
    } else {
        // Filling the new pane's path fields sends WM_FW_FILE_STATUS, so Start is set by the
        // file's existence on top of the scan's result.
        filePane.Create(Id());
        filePane.ShowWindow(true);
    }
    // Each control keeps its height and starts a gap below the last. A pane ending at 100 puts the
    // progress bar at 105; if that is 20 high, the next control starts at 130.
    int y = pane->RectInParent().bottom + kGap;
    for (const int id : {IDC_PROGRESS, IDC_OUTPUT_LABEL, IDC_OUTPUT}) {
        ui::Rect r = System().RectInParent(Item(id));
        const int height = r.Height();
        r.top = y;
        r.bottom = y + height;
        System().Move(Item(id), r);
        y += height + kGap;
    }
    int buttonHeight = 0;
    // The two buttons share a row, so y is not advanced between them.
    for (const int id : {IDC_GET_FW_VERSION, IDC_START}) {
        ui::Rect r = System().RectInParent(Item(id));
        buttonHeight = r.Height();
        r.top = y;
        r.bottom = y + buttonHeight;
        System().Move(Item(id), r);
    }
    const ui::Rect window = RectInParent();
    // As y is still the buttons' top, the sum covers their row and as much again below it: y of
    // 300 and a height of 25 give 360.
    System().Resize(Id(), window.Width(), y + 2 * (buttonHeight + kGap));
}

void KrelAuxISPToolDlg::SetProgress(int32_t value, int32_t total) {
    // Signed 32-bit, as the progress always was: value << 12, then divided.
    const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(value) << 12);
    progressBar.SetPos(total != 0 ? scaled / total : 0);
}

void KrelAuxISPToolDlg::AppendOutput(std::wstring_view text) {
    // The text stays in the control: copied out for every line, a long run's
    // lines would cost the square of its length.
    int end = outputPane.GetWindowTextLength();
    // Past its bound the pane drops its oldest lines; the log keeps them all.
    if (static_cast<size_t>(end) + text.size() > kOutputPaneKeep) {
        // Once per quarter of the bound: the text is read to find a line end.
        const std::wstring shown = outputPane.Text();
        const size_t excess = shown.size() + text.size() - kOutputPaneKeep * 3 / 4;
        const size_t lineEnd = shown.find(L'\n', std::min(excess, shown.size()));
        const int cut =
            static_cast<int>(lineEnd == std::wstring::npos ? shown.size() : lineEnd + 1);
        outputPane.SetSel(0, cut);
        outputPane.ReplaceSel(L"");
        end = static_cast<int>(shown.size()) - cut;
    }
    outputPane.SetSel(end, end);
    outputPane.ScrollCaret();
    outputPane.ReplaceSel(text);
}

void KrelAuxISPToolDlg::AppendLog(std::wstring_view text) {
    context_.log.AppendLog(text);
}

intptr_t KrelAuxISPToolDlg::OnSysCommand(uintptr_t command, bool& handled) {
    // The platform may set the low four bits, so 0x0013 still means About. Other commands, such as
    // moving or closing the window, are passed on by clearing handled.
    if ((command & 0xFFF0) != IDM_ABOUTBOX) {
        handled = false;
        return 0;
    }
    CAboutDlg about(System());
    about.DoModal(Id());
    return 0;
}

intptr_t KrelAuxISPToolDlg::OnPaint(bool& handled) {
    // The icon is drawn only for a minimised window; otherwise painting is left to the default
    // handling.
    handled = System().IsMinimised(Id());
    if (handled) System().DrawIconCentred(Id(), appIcon);
    return 0;
}

}  // namespace sorv
