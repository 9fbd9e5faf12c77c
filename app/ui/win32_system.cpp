/*
 * Runs the window layer on real Win32 windows, where a window id is the HWND itself cast to an
 * integer. Messages come back by two routes: DialogProc passes a dialog's messages to the Dialog
 * kept in the window's DWLP_USER slot, and ControlProc, installed by Attach, passes three keyboard
 * messages to the control's Window object. Both callbacks reach the system through gSystem, so a
 * Win32System has to exist before any dialog is created and outlive them all. DefaultProcessing
 * relies on the stack ControlProc fills, so it has an effect only while a control's handler is
 * running.
 */
#include "app/ui/win32_system.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include "app/ui/dialog.h"

namespace sorv::ui {
namespace {

HWND H(WindowId id) {
    return reinterpret_cast<HWND>(id);
}

WindowId Id(HWND h) {
    return reinterpret_cast<WindowId>(h);
}

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

// Win32 callbacks carry no system pointer, so they find it here. The constructor sets it and the
// destructor clears it, which allows for one Win32System at a time.
Win32System* gSystem = nullptr;

// Messages whose answer is the dialog procedure's own return value.
bool AnswersDirectly(UINT message) {
    // For these the dialog manager takes the returned value itself; for other messages it reads
    // TRUE or FALSE and fetches the answer from DWLP_MSGRESULT.
    return message == WM_QUERYDRAGICON || message == WM_INITDIALOG ||
           (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC);
}

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dialog = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
        // lParam is the Dialog pointer that CreateDialogWindow or RunModal passed in. It is stored
        // and the object gets its window id before OnInitDialog, which may already use its
        // controls. Returning TRUE lets Windows set the initial focus.
        dialog = reinterpret_cast<Dialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->Created(Id(window));
        return dialog->OnInitDialog() ? TRUE : FALSE;
    }
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the pointer.
    if (dialog == nullptr) return FALSE;
    // The last message a window gets. The object forgets its id, and the emptied slot stops
    // anything later from reaching it.
    if (message == WM_NCDESTROY) {
        dialog->Created(0);
        SetWindowLongPtrW(window, DWLP_USER, 0);
        return FALSE;
    }
    // Colour requests go back to the control's own object.
    if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORSTATIC) {
        // lParam is the control and wParam its device context. Read-only and disabled edits ask
        // with the static message, hence both are handled. If the object returns no brush, its
        // colours are dropped and the dialog's Dispatch gets the request.
        if (Window* object = gSystem->ObjectOf(Id(reinterpret_cast<HWND>(lParam)))) {
            Colour text = kBlack;
            Colour back = kWhite;
            const BrushId brush = object->OnCtlColor(text, back);
            if (brush != 0) {
                const auto hdc = reinterpret_cast<HDC>(wParam);
                SetTextColor(hdc, RGB(text.red, text.green, text.blue));
                SetBkColor(hdc, RGB(back.red, back.green, back.blue));
                return static_cast<INT_PTR>(brush);
            }
        }
    }
    bool handled = false;
    const intptr_t result = dialog->Dispatch(message, wParam, lParam, handled);
    if (!handled) return FALSE;
    if (AnswersDirectly(message)) return result;
    // Stored last, just before returning, because messages sent while handling this one can
    // overwrite the slot.
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR data) {
    // The pointer given to Attach; the object must stay alive until Detach.
    auto* object = reinterpret_cast<Window*>(data);
    if (message != WM_CHAR && message != WM_KEYDOWN && message != WM_GETDLGCODE)
        return DefSubclassProc(window, message, wParam, lParam);
    // A stack, because a handler can set off another keyboard message before it returns. The top
    // entry is the one being answered.
    gSystem->current.push_back({Id(window), message, wParam, lParam});
    LRESULT result = 0;
    const auto w = static_cast<uint32_t>(wParam);
    // The low word counts repeats and the high word holds the key flags: 0x001E0001 gives repeat 1
    // and flags 0x1E.
    const auto repeat = static_cast<uint32_t>(lParam & 0xFFFF);
    const auto flags = static_cast<uint32_t>(lParam >> 16 & 0xFFFF);
    if (message == WM_CHAR) {
        result = object->OnChar(w, repeat, flags);
    } else if (message == WM_KEYDOWN) {
        result = object->OnKeyDown(w, repeat, flags);
    } else {
        result = object->OnGetDlgCode();
    }
    gSystem->current.pop_back();
    return result;
}

}  // namespace

Win32System::Win32System() {
    gSystem = this;
}

Win32System::~Win32System() {
    gSystem = nullptr;
}

Window* Win32System::ObjectOf(WindowId control) const {
    const auto it = objects_.find(control);
    return it != objects_.end() ? it->second : nullptr;
}

// WM_INITDIALOG is handled inside this call, so OnInitDialog has run by the time the id is
// returned. Only a pointer to the dialog is kept, so it must outlive its window.
WindowId Win32System::CreateDialogWindow(int templateId, Dialog& dialog, WindowId parent) {
    return Id(CreateDialogParamW(Instance(), MAKEINTRESOURCEW(templateId), H(parent), DialogProc,
                                 reinterpret_cast<LPARAM>(&dialog)));
}

// Blocks in its own message loop until EndDialog, whose result it returns.
intptr_t Win32System::RunModal(int templateId, Dialog& dialog, WindowId owner) {
    return DialogBoxParamW(Instance(), MAKEINTRESOURCEW(templateId), H(owner), DialogProc,
                           reinterpret_cast<LPARAM>(&dialog));
}

void Win32System::EndDialog(WindowId dialog, intptr_t result) {
    ::EndDialog(H(dialog), result);
}

void Win32System::Destroy(WindowId window) {
    if (IsWindow(H(window))) DestroyWindow(H(window));
}

WindowId Win32System::Item(WindowId dialog, int id) {
    return Id(GetDlgItem(H(dialog), id));
}

// The map serves colour requests and the subclass serves keys. Attaching again replaces the object
// in both, since procedure and subclass id stay the same.
void Win32System::Attach(WindowId control, Window& object) {
    objects_[control] = &object;
    SetWindowSubclass(H(control), ControlProc, 1, reinterpret_cast<DWORD_PTR>(&object));
}

void Win32System::Detach(WindowId control) {
    // Erased even when the window is already gone, as Windows may reuse the handle for another
    // control.
    objects_.erase(control);
    if (IsWindow(H(control))) RemoveWindowSubclass(H(control), ControlProc, 1);
}

intptr_t Win32System::DefaultProcessing(WindowId control) {
    // Answers 0 unless this control's message is the innermost one being handled.
    if (current.empty() || current.back().control != control) return 0;
    const Current& c = current.back();
    // The fields are copied into the call's arguments first, so c is not read after nested
    // messages have changed the stack.
    return DefSubclassProc(H(control), c.message, c.wParam, c.lParam);
}

void Win32System::SetText(WindowId window, std::wstring_view text) {
    SetWindowTextW(H(window), std::wstring(text).c_str());
}

std::wstring Win32System::Text(WindowId window) {
    // One extra place for the terminator, then cut to what was copied: for "abc" the buffer is 4
    // long and ends up 3.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(H(window))) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(H(window), text.data(), static_cast<int>(text.size()))));
    return text;
}

int Win32System::TextLength(WindowId window) {
    return GetWindowTextLengthW(H(window));
}

void Win32System::Show(WindowId window, bool show) {
    ShowWindow(H(window), show ? SW_SHOW : SW_HIDE);
}

bool Win32System::IsVisible(WindowId window) {
    // Also false while a parent is hidden, whatever Show was told for this window.
    return IsWindowVisible(H(window)) != FALSE;
}

void Win32System::Enable(WindowId window, bool enable) {
    EnableWindow(H(window), enable ? TRUE : FALSE);
}

bool Win32System::IsEnabled(WindowId window) {
    return IsWindowEnabled(H(window)) != FALSE;
}

void Win32System::SetFocus(WindowId window) {
    ::SetFocus(H(window));
}

Rect Win32System::RectInParent(WindowId window) {
    RECT r{};
    GetWindowRect(H(window), &r);
    // GetWindowRect gives screen coordinates. A child's two corners are mapped to its parent: with
    // the parent's client area at (100, 50), a corner at (110, 70) becomes (10, 20). Top-level
    // windows keep screen coordinates, and Move expects the same system.
    if ((GetWindowLongW(H(window), GWL_STYLE) & WS_CHILD) != 0) {
        MapWindowPoints(nullptr, GetParent(H(window)), reinterpret_cast<POINT*>(&r), 2);
    }
    return {r.left, r.top, r.right, r.bottom};
}

void Win32System::Move(WindowId window, const Rect& rect) {
    MoveWindow(H(window), rect.left, rect.top, rect.Width(), rect.Height(), TRUE);
}

void Win32System::Resize(WindowId window, int width, int height) {
    SetWindowPos(H(window), nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32System::Redraw(WindowId window, bool erase, bool now) {
    InvalidateRect(H(window), nullptr, erase ? TRUE : FALSE);
    // Paints at once instead of waiting for the message loop to get round to it.
    if (now) UpdateWindow(H(window));
}

bool Win32System::IsMinimised(WindowId window) {
    return IsIconic(H(window)) != FALSE;
}

intptr_t Win32System::Send(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return SendMessageW(H(window), message, wParam, lParam);
}

void Win32System::SetSelection(WindowId edit, int from, int to) {
    SendMessageW(H(edit), EM_SETSEL, static_cast<WPARAM>(from), static_cast<LPARAM>(to));
}

void Win32System::ReplaceSelection(WindowId edit, std::wstring_view text) {
    // The message needs a terminated string, which a view does not promise. FALSE means the edit
    // cannot be undone.
    const std::wstring copy(text);
    SendMessageW(H(edit), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(copy.c_str()));
}

void Win32System::ScrollCaret(WindowId edit) {
    SendMessageW(H(edit), EM_SCROLLCARET, 0, 0);
}

int Win32System::LineLength(WindowId edit, int index) {
    // The index is that of a character, not a line; the answer is the length of the line
    // containing it.
    return static_cast<int>(SendMessageW(H(edit), EM_LINELENGTH, static_cast<WPARAM>(index), 0));
}

void Win32System::SetTextLimit(WindowId edit, int characters) {
    SendMessageW(H(edit), EM_SETLIMITTEXT, static_cast<WPARAM>(characters), 0);
}

void Win32System::SetRange(WindowId bar, int low, int high) {
    SendMessageW(H(bar), PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
}

void Win32System::SetPosition(WindowId bar, int position) {
    SendMessageW(H(bar), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// The caller owns the brush and gives it back through DeleteBrush.
BrushId Win32System::CreateBrush(Colour colour) {
    return reinterpret_cast<BrushId>(CreateSolidBrush(RGB(colour.red, colour.green, colour.blue)));
}

void Win32System::DeleteBrush(BrushId brush) {
    if (brush != 0) DeleteObject(reinterpret_cast<HGDIOBJ>(brush));
}

void Win32System::SetIcons(WindowId window, int iconId) {
    const auto load = [&](int sizeMetric) {
        return static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(iconId), IMAGE_ICON,
                                             GetSystemMetrics(sizeMetric),
                                             GetSystemMetrics(sizeMetric), LR_DEFAULTCOLOR));
    };
    SendMessageW(H(window), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(load(SM_CXICON)));
    SendMessageW(H(window), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(load(SM_CXSMICON)));
}

intptr_t Win32System::IconHandle(int iconId) {
    return reinterpret_cast<intptr_t>(LoadIconW(Instance(), MAKEINTRESOURCEW(iconId)));
}

void Win32System::DrawIconCentred(WindowId window, int iconId) {
    // Meant for handling WM_PAINT: BeginPaint and EndPaint mark the area as painted, without which
    // the message would keep coming.
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(H(window), &paint);
    SendMessageW(H(window), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(H(window), &client);
    // Adding 1 rounds an odd gap up: a client width of 37 and an icon of 32 give x = 3.
    const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, LoadIconW(Instance(), MAKEINTRESOURCEW(iconId)));
    EndPaint(H(window), &paint);
}

std::wstring Win32System::LoadText(int id) {
    const wchar_t* text = nullptr;
    // Length 0 asks for a pointer into the resource itself.
    const int n =
        LoadStringW(Instance(), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
    // Resource strings have no terminator, so the length decides where the text ends. A missing id
    // gives an empty string.
    return n > 0 && text != nullptr ? std::wstring(text, static_cast<size_t>(n)) : std::wstring();
}

void Win32System::AppendSystemMenu(WindowId window, int command, std::wstring_view text) {
    // FALSE fetches the window's own copy of the menu, so changes stay with this window.
    HMENU menu = GetSystemMenu(H(window), FALSE);
    if (menu == nullptr) return;
    // Command 0 adds a separator and ignores the text.
    if (command == 0) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(command), std::wstring(text).c_str());
    }
}

void Win32System::EnableSystemCommand(WindowId window, int command, bool enable) {
    if (HMENU menu = GetSystemMenu(H(window), FALSE)) {
        EnableMenuItem(menu, static_cast<UINT>(command),
                       MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    }
}

// With no callback, ticks arrive as WM_TIMER through DialogProc. Setting an id again replaces that
// timer.
void Win32System::SetTimer(WindowId window, int id, int periodMs) {
    ::SetTimer(H(window), static_cast<UINT_PTR>(id), static_cast<UINT>(periodMs), nullptr);
}

void Win32System::KillTimer(WindowId window, int id) {
    ::KillTimer(H(window), static_cast<UINT_PTR>(id));
}

void Win32System::ShowMessageBox(WindowId owner, std::wstring_view text, std::wstring_view caption,
                                 uint32_t kind) {
    MessageBoxW(H(owner), std::wstring(text).c_str(), std::wstring(caption).c_str(), kind);
}

std::optional<std::wstring> Win32System::OpenFile(WindowId owner, const OpenFileRequest& request) {
    // The filter's bars become the dialog's separators.
    std::wstring filter = request.filter;
    // "Text|*.txt|" becomes two terminated strings; with the closing bar, the string's own
    // terminator adds the second null that ends the list.
    for (wchar_t& c : filter) {
        if (c == L'|') c = L'\0';
    }
    std::wstring path = request.initialName;
    // The dialog writes its answer over the initial name, so the buffer has at least 32768
    // characters, and always one more than the name to keep it terminated.
    path.resize(std::max<size_t>(path.size() + 1, 32768), L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = H(owner);
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = path.data();
    ofn.nMaxFile = static_cast<DWORD>(path.size());
    ofn.lpstrDefExt = request.defaultExtension.c_str();
    ofn.Flags = request.flags | OFN_EXPLORER | OFN_ENABLESIZING;
    // Cancelling and failing look the same to the caller.
    if (!GetOpenFileNameW(&ofn)) return std::nullopt;
    // Copies up to the first null, leaving the padding behind.
    return std::wstring(path.c_str());
}

}  // namespace sorv::ui
