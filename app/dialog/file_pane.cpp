/*
 * Keeps the two path fields, the settings and the main window's Start button in step. Any change
 * of a field, typed or set by code, copies its text to the settings and checks both paths again.
 * The check colours the fields and sends the parent whether the F/W file exists.
 */
#include "app/dialog/file_pane.h"

#include "app/dialog/dialog_colours.h"
#include "platform/files.h"
#include "resources/resource_ids.h"

namespace sorv {
namespace {

constexpr wchar_t kFileFilter[] = L"Files (*.bin)|*.bin|All Files (*.*)|*.*||";

// As the platform's own path check: a lookup that fails for any reason (an
// invalid name, no access, a share out of reach) finds nothing.
bool PathExists(const std::wstring& path) {
    // An empty path is settled without a lookup. Below, any kind but the two named counts as
    // found.
    if (path.empty()) return false;
    const FileKind kind = InspectPath(path).kind;
    return kind != FileKind::Missing && kind != FileKind::Unreadable;
}

}  // namespace

CDevProgDlg::CDevProgDlg(ui::WindowSystem& system, Settings& settings)
    : Dialog(system, IDD_FILE_PANE), settings_(settings) {
    OnCommand(IDC_DRIVER_PATH, ui::kEditChange, [this] {
        settings_.driverFilePath = driverEdit.Text();
        CheckFilePaths();
    });
    OnCommand(IDC_FW_PATH, ui::kEditChange, [this] {
        settings_.fwFilePath = fwEdit.Text();
        CheckFilePaths();
    });
    OnCommand(IDC_DRIVER_BROWSE, ui::kButtonClicked, [this] { OnBrowse(driverEdit); });
    OnCommand(IDC_FW_BROWSE, ui::kButtonClicked, [this] { OnBrowse(fwEdit); });
}

void CDevProgDlg::DoDataExchange() {
    BindControl(IDC_DRIVER_PATH, driverEdit);
    BindControl(IDC_FW_PATH, fwEdit);
    BindControl(IDC_FW_BROWSE, fwBrowseButton);
}

bool CDevProgDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    FitPathEdits();
    return true;
}

void CDevProgDlg::FitPathEdits() {
    // Both locked fields are stretched to this one edge, so it is measured before any button is
    // hidden.
    const int rightEdge = fwBrowseButton.RectInParent().right;
    // Each path is read before its field changes: setting one field's text
    // runs the change handling, which reads both fields.
    const std::wstring driverPath = settings_.driverFilePath;
    const std::wstring fwPath = settings_.fwFilePath;
    if (settings_.drvFileReadOnly) LockPathEdit(driverEdit, IDC_DRIVER_BROWSE, rightEdge);
    ShowPath(driverEdit, driverPath);
    if (settings_.fwFileReadOnly) LockPathEdit(fwEdit, IDC_FW_BROWSE, rightEdge);
    ShowPath(fwEdit, fwPath);
}

void CDevProgDlg::LockPathEdit(CRoEdit& edit, int browseId, int rightEdge) {
    edit.SetReadOnlyMode(true);
    System().Show(Item(browseId), false);
    ui::Rect r = edit.RectInParent();
    r.right = rightEdge;
    edit.MoveWindow(r);
    edit.SetBackColour(kLightGrey);
}

void CDevProgDlg::ShowPath(CRoEdit& edit, const std::wstring& path) {
    edit.SetText(path);
    // Selecting up to the end puts the caret there, and scrolling to it brings the file name into
    // view. A path of 61 characters is scrolled, one of 60 is not.
    if (edit.LineLength(0) > LONG_PATH_CHARS) {
        edit.SetSel(1, -1);
        edit.ScrollCaret();
    }
}

// An empty F/W path reports 0 and leaves that field's colour as it was, while an empty driver path
// turns red. The driver file has no say in the message, so a missing one does not disable Start.
void CDevProgDlg::CheckFilePaths() {
    bool fwState = false;
    if (!settings_.fwFilePath.empty()) {
        fwState = PathExists(settings_.fwFilePath);
        fwEdit.SetTextColour(fwState ? ui::kBlack : kProblemRed);
    }
    driverEdit.SetTextColour(PathExists(settings_.driverFilePath) ? ui::kBlack : kProblemRed);
    System().Send(Parent(), WM_FW_FILE_STATUS, fwState ? 1 : 0, 0);
}

void CDevProgDlg::OnBrowse(CRoEdit& edit) {
    const ui::OpenFileRequest request{L"bin", edit.Text(), kFileFilter,
                                      ui::kOfnFileMustExist | ui::kOfnShareAware};
    const auto path = System().OpenFile(Id(), request);
    // A cancelled dialog gives no path and leaves the field alone. Otherwise setting the text
    // triggers the change handler, which stores the path, so nothing is saved here.
    if (path) ShowPath(edit, *path);
}

}  // namespace sorv
