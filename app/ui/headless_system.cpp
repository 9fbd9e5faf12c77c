/*
 * Plays a window system in memory, where each dialog and control is a Node found by its id in
 * nodes_. Templates are turned into nodes by Build, and the dialog then binds its own objects to
 * them. Simulated keys go through Deliver to the bound object, or to DefaultProcessing where there
 * is none, and edits and clicks travel back through Notify to the parent dialog's Dispatch. Modal
 * dialogs, message boxes and file prompts are recorded and answered at once, so no call waits for
 * a user.
 */
#include "app/ui/headless_system.h"

#include <algorithm>

#include "resources/ui_styles.h"

namespace sorv::ui {
namespace {

// Window frame of a top-level dialog around its client area.
constexpr int kFrame = 3;
constexpr int kCaption = 20;

// The platform's rounding of a * b / c.
int MulDiv(int a, int b, int c) {
    // Multiplied in 64 bits, then rounded to nearest with halves away from zero: 5 * 6 / 4 is 7.5
    // and gives 8, and -5 gives -8. The divisor must be positive.
    const long long product = static_cast<long long>(a) * b;
    return static_cast<int>((product + (product >= 0 ? c / 2 : -c / 2)) / c);
}

bool IsEdit(const HeadlessSystem::Node& n) {
    return n.windowClass == L"Edit";
}

bool IsMultiLine(const HeadlessSystem::Node& n) {
    return (n.style & SORV_ES_MULTILINE) != 0;
}

}  // namespace

HeadlessSystem::HeadlessSystem(BaseUnits units) : units_(units) {}

HeadlessSystem::~HeadlessSystem() = default;

// An unknown id yields a shared spare node, reset on each such call and marked destroyed. Callers
// need no null check: what they write to it is lost at the next unknown id.
HeadlessSystem::Node& HeadlessSystem::Get(WindowId window) {
    static Node none;
    const auto it = nodes_.find(window);
    if (it == nodes_.end()) {
        none = Node{};
        none.destroyed = true;
        return none;
    }
    return it->second;
}

// A base unit is 4 dialog units wide and 8 high. Position and size are rounded separately: with a
// base width of 6, x = 1 and width = 1 give left 2 and right 4, though scaling 2 at once would
// give 3.
Rect HeadlessSystem::DialogUnitsToPixels(int x, int y, int width, int height) const {
    const int left = MulDiv(x, units_.x, 4);
    const int top = MulDiv(y, units_.y, 8);
    return {left, top, left + MulDiv(width, units_.x, 4), top + MulDiv(height, units_.y, 8)};
}

WindowId HeadlessSystem::Build(const DialogTemplate& t, Dialog& dialog, WindowId parent) {
    const WindowId id = next_++;
    Node& d = nodes_[id];
    d.parent = parent;
    d.windowClass = L"Dialog";
    d.style = t.style;
    d.templateId = t.id;
    d.text = t.caption != nullptr ? t.caption : L"";
    d.dialog = &dialog;
    // A top-level dialog is shown whatever its style says; a child dialog needs the visible style.
    d.visible = (t.style & SORV_WS_CHILD) == 0 ? true : (t.style & SORV_WS_VISIBLE) != 0;
    const Rect client = DialogUnitsToPixels(t.x, t.y, t.width, t.height);
    if (parent != 0) {
        d.rect = client;
    } else {
        // The template gives the client area, so a client of 300 by 200 makes a window of 306 by
        // 226.
        d.rect = {0, 0, client.Width() + 2 * kFrame, client.Height() + kCaption + 2 * kFrame};
    }
    for (const ControlTemplate& c : t.controls) {
        const WindowId cid = next_++;
        Node& n = nodes_[cid];
        n.parent = id;
        n.controlId = c.id;
        n.windowClass = c.windowClass;
        n.style = c.style;
        n.text = c.text;
        n.icon = c.iconId;
        n.visible = (c.style & SORV_WS_VISIBLE) != 0;
        n.enabled = (c.style & SORV_WS_DISABLED) == 0;
        n.rect = DialogUnitsToPixels(c.x, c.y, c.width, c.height);
    }
    // Comes after the controls are in place, because CreateDialogWindow calls OnInitDialog next
    // and the dialog looks its controls up by id there.
    dialog.Created(id);
    return id;
}

WindowId HeadlessSystem::CreateDialogWindow(int templateId, Dialog& dialog, WindowId parent) {
    const DialogTemplate* t = FindDialogTemplate(templateId);
    if (t == nullptr) return 0;
    const WindowId id = Build(*t, dialog, parent);
    // When OnInitDialog returns false, focus_ stays as the dialog left it. A hidden child dialog
    // gets no focus either, since IsVisible also checks the parents.
    if (dialog.OnInitDialog()) {
        // The system's focus: the first control that takes tab stops.
        for (const ControlTemplate& c : t->controls) {
            const WindowId cid = Item(id, c.id);
            if ((c.style & SORV_WS_TABSTOP) != 0 && IsVisible(cid) && IsEnabled(cid)) {
                focus_ = cid;
                break;
            }
        }
    }
    return id;
}

// Runs a modal dialog from start to end without waiting: create, record, press OK, destroy. An
// unknown template gives -1.
intptr_t HeadlessSystem::RunModal(int templateId, Dialog& dialog, WindowId owner) {
    const WindowId id = CreateDialogWindow(templateId, dialog, 0);
    if (id == 0) return -1;
    Node& d = Get(id);
    // The owner is set only now: created with parent 0, the dialog got the size of a top-level
    // window, frame included.
    d.parent = owner;
    ModalRecord record{templateId, d.text, {}};
    // The texts are taken after OnInitDialog and before OK, as a user would have read them.
    for (const auto& [cid, n] : nodes_) {
        if (n.parent == id && n.windowClass != L"Dialog") record.texts[n.controlId] = n.text;
    }
    modalDialogs.push_back(record);
    // The user reads it and presses OK.
    bool handled = false;
    // A dialog that ended itself during OnInitDialog gets no OK, which could overwrite its result.
    if (!d.ended) dialog.Dispatch(kWmCommand, kIdOk, 0, handled);
    // Read before Destroy, which removes the node that holds the result.
    const intptr_t result = Get(id).result;
    Destroy(id);
    return result;
}

// Marks and hides the dialog but keeps its node, because RunModal still has to read the result.
void HeadlessSystem::EndDialog(WindowId dialog, intptr_t result) {
    Node& d = Get(dialog);
    d.ended = true;
    d.result = result;
    d.visible = false;
}

void HeadlessSystem::Destroy(WindowId window) {
    const auto it = nodes_.find(window);
    if (it == nodes_.end()) return;
    // Resets the dialog object's handle to 0, so it does not go on using an id that is about to
    // vanish.
    if (it->second.dialog != nullptr) it->second.dialog->Created(0);
    // The ids are collected first because erasing inside the loop would invalidate its iterator.
    // Nested dialogs are not collected and keep their nodes.
    std::vector<WindowId> children;
    for (const auto& [id, n] : nodes_) {
        if (n.parent == window && n.windowClass != L"Dialog") children.push_back(id);
    }
    for (const WindowId c : children) {
        nodes_.erase(c);
    }
    nodes_.erase(window);
}

// Nested dialogs are passed over, so a pane cannot be mistaken for a control with the same id.
// Gives 0 when nothing matches.
WindowId HeadlessSystem::Item(WindowId dialog, int id) {
    for (const auto& [wid, n] : nodes_) {
        if (n.parent == dialog && n.controlId == id && n.windowClass != L"Dialog") return wid;
    }
    return 0;
}

// The pointer is not owned. Deliver and ColoursOf call through it, so an object must be detached
// before it goes away.
void HeadlessSystem::Attach(WindowId control, Window& object) {
    Get(control).object = &object;
}

void HeadlessSystem::Detach(WindowId control) {
    const auto it = nodes_.find(control);
    if (it != nodes_.end()) it->second.object = nullptr;
}

uint32_t HeadlessSystem::DefaultDlgCode(const Node& n) const {
    // Does not ask for all keys, so in PressEscape a plain edit leaves Escape to the dialog.
    if (IsEdit(n)) return kDlgcWantChars | kDlgcHasSetSel | kDlgcWantArrows;
    return 0;
}

// What a control does by itself with the message being delivered. The message is taken from the
// top of current_, where Deliver put it, so a call outside a delivery or for another control does
// nothing and returns 0.
intptr_t HeadlessSystem::DefaultProcessing(WindowId control) {
    if (current_.empty() || current_.back().control != control) return 0;
    // A copy, since editing below notifies the dialog, whose handler may start another delivery
    // and make current_ reallocate.
    const Current c = current_.back();
    Node& n = Get(control);
    if (c.message == 0x0087) return DefaultDlgCode(n);  // WM_GETDLGCODE
    if (!IsEdit(n) || !n.enabled) return 0;
    const int from = std::min(n.selectionFrom, n.selectionTo);
    const int to = std::max(n.selectionFrom, n.selectionTo);
    if (c.message == kWmChar) {
        // With the caret at 2 in "abcd", Backspace removes "b" and Delete further down removes
        // "c". With 1 to 3 selected, either key leaves "ad".
        if (c.wParam == kVkBack) {
            if (from != to) {
                ReplaceText(control, from, to, L"");
            } else if (from > 0) {
                ReplaceText(control, from - 1, from, L"");
            }
        } else if (c.wParam >= 0x20) {
            const wchar_t ch = static_cast<wchar_t>(c.wParam);
            ReplaceText(control, from, to, std::wstring_view(&ch, 1));
        }
    } else if (c.message == kWmKeyDown) {
        const int length = static_cast<int>(n.text.size());
        if (c.wParam == kVkDelete) {
            if (from != to) {
                ReplaceText(control, from, to, L"");
            } else if (from < length) {
                ReplaceText(control, from, from + 1, L"");
            }
        } else if (c.wParam == kVkEscape && IsMultiLine(n)) {
            // As the platform's multi-line edit does inside a dialog: Escape
            // becomes a close request to the dialog, which cancels it.
            if (Dialog* d = Get(n.parent).dialog) {
                bool handled = false;
                d->Dispatch(kWmCommand, kIdCancel, 0, handled);
            }
        } else if (c.wParam == kVkLeft) {
            n.selectionFrom = n.selectionTo = std::max(0, from - 1);
        } else if (c.wParam == kVkRight) {
            n.selectionFrom = n.selectionTo = std::min(length, to + 1);
        }
    }
    return 0;
}

intptr_t HeadlessSystem::Deliver(WindowId control, uint32_t message, uintptr_t wParam) {
    // A stack, because a handler may cause another delivery before this one returns; each then
    // finds its own message on top again.
    current_.push_back({control, message, wParam});
    intptr_t result = 0;
    Window* object = Get(control).object;
    const auto w = static_cast<uint32_t>(wParam);
    if (object == nullptr) {
        result = DefaultProcessing(control);
    } else if (message == kWmChar) {
        result = object->OnChar(w, 1, 0);
    } else if (message == kWmKeyDown) {
        result = object->OnKeyDown(w, 1, 0);
    } else {
        // Every message other than the two above is taken as the query for the dialog code.
        result = object->OnGetDlgCode();
    }
    current_.pop_back();
    return result;
}

// The one place where typing, deleting and ReplaceSelection change the text. Needs from <= to,
// both within the text; the caret ends up behind what was inserted.
void HeadlessSystem::ReplaceText(WindowId edit, int from, int to, std::wstring_view text) {
    Node& n = Get(edit);
    // As the platform does: what passes the limit is cut off.
    const int room = n.textLimit - (static_cast<int>(n.text.size()) - (to - from));
    text = text.substr(0, static_cast<size_t>(std::max(0, room)));
    n.text.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), text);
    n.selectionFrom = n.selectionTo = from + static_cast<int>(text.size());
    Notify(edit, kEditChange);
}

void HeadlessSystem::Notify(WindowId control, uint16_t notification) {
    const Node& n = Get(control);
    if (IsEdit(n) && IsMultiLine(n) && notification == kEditChange) return;
    Node& parent = Get(n.parent);
    if (parent.dialog == nullptr) return;
    bool handled = false;
    // Packed as the platform's command message is: control id in the low word, notification in the
    // high word, so id 0x3E9 with notification 0x300 gives 0x030003E9.
    parent.dialog->Dispatch(
        kWmCommand,
        static_cast<uintptr_t>(n.controlId) | static_cast<uintptr_t>(notification) << 16,
        static_cast<intptr_t>(control), handled);
}

void HeadlessSystem::SetText(WindowId window, std::wstring_view text) {
    Node& n = Get(window);
    n.text = text;
    n.caretScrolled = false;
    // Reset before the notification below, because the dialog's handler runs at once and may read
    // or replace this text.
    n.selectionFrom = n.selectionTo = 0;
    // A single-line edit tells its parent, as Win32's does.
    if (IsEdit(n) && !IsMultiLine(n)) Notify(window, kEditChange);
}

std::wstring HeadlessSystem::Text(WindowId window) {
    return Get(window).text;
}

int HeadlessSystem::TextLength(WindowId window) {
    return static_cast<int>(Get(window).text.size());
}

void HeadlessSystem::Show(WindowId window, bool show) {
    Get(window).visible = show;
}

// A window shows only if its parents do as well. The walk ends at the first dialog that is not a
// child, so a hidden owner does not hide its modal dialog.
bool HeadlessSystem::IsVisible(WindowId window) {
    for (WindowId w = window; w != 0; w = Get(w).parent) {
        const Node& n = Get(w);
        if (n.destroyed || !n.visible) return false;
        if (n.windowClass == L"Dialog" && (n.style & SORV_WS_CHILD) == 0) break;
    }
    return true;
}

void HeadlessSystem::Enable(WindowId window, bool enable) {
    Get(window).enabled = enable;
}

// Reads the window's own flag; unlike IsVisible, it does not look at the parents.
bool HeadlessSystem::IsEnabled(WindowId window) {
    return Get(window).enabled;
}

void HeadlessSystem::SetFocus(WindowId window) {
    focus_ = window;
}

Rect HeadlessSystem::RectInParent(WindowId window) {
    return Get(window).rect;
}

void HeadlessSystem::Move(WindowId window, const Rect& rect) {
    Get(window).rect = rect;
}

void HeadlessSystem::Resize(WindowId window, int width, int height) {
    Node& n = Get(window);
    n.rect.right = n.rect.left + width;
    n.rect.bottom = n.rect.top + height;
}

void HeadlessSystem::Redraw(WindowId window, bool, bool) {
    // Nothing is painted; requests are counted, and DrawIconCentred adds to the same count.
    ++Get(window).redraws;
}

// A headless window is never minimised.
bool HeadlessSystem::IsMinimised(WindowId) {
    return false;
}

intptr_t HeadlessSystem::Send(WindowId window, uint32_t message, uintptr_t wParam,
                              intptr_t lParam) {
    // Reaches dialogs only: for a control the answer is 0 and nothing runs.
    Dialog* dialog = Get(window).dialog;
    if (dialog == nullptr) return 0;
    bool handled = false;
    return dialog->Dispatch(message, wParam, lParam, handled);
}

void HeadlessSystem::SetSelection(WindowId edit, int from, int to) {
    Node& n = Get(edit);
    const int length = static_cast<int>(n.text.size());
    // A negative position means the end of the text. With 5 characters, (0, -1) selects
    // everything, (-1, -1) puts the caret at the end and (9, 9) becomes (5, 5). The ends may be in
    // either order, so users of them sort them first.
    n.selectionFrom = from < 0 ? length : std::min(from, length);
    n.selectionTo = to < 0 ? length : std::min(to, length);
}

void HeadlessSystem::ReplaceSelection(WindowId edit, std::wstring_view text) {
    const Node& n = Get(edit);
    ReplaceText(edit, std::min(n.selectionFrom, n.selectionTo),
                std::max(n.selectionFrom, n.selectionTo), text);
}

void HeadlessSystem::ScrollCaret(WindowId edit) {
    Get(edit).caretScrolled = true;
}

void HeadlessSystem::SetTextLimit(WindowId edit, int characters) {
    Get(edit).textLimit = characters;
}

// Length of the line that contains the character at index, without its line break. In "ab\r\ncde",
// index 5 finds the break at 3, so the line begins at 4 and the length is 3; index 1 gives 2.
int HeadlessSystem::LineLength(WindowId edit, int index) {
    const std::wstring& text = Get(edit).text;
    const size_t at = std::min(static_cast<size_t>(std::max(index, 0)), text.size());
    // The search starts one before the index, so a line feed belongs to the line it ends.
    const size_t start = text.rfind(L'\n', at == 0 ? 0 : at - 1);
    const size_t begin = start == std::wstring::npos || at == 0 ? 0 : start + 1;
    // npos is the largest value, so min picks whichever break was found, and npos remains only on
    // the last line.
    const size_t end = std::min(text.find(L'\r', begin), text.find(L'\n', begin));
    return static_cast<int>((end == std::wstring::npos ? text.size() : end) - begin);
}

void HeadlessSystem::SetRange(WindowId bar, int low, int high) {
    Node& n = Get(bar);
    n.rangeLow = low;
    n.rangeHigh = high;
    // Keeps the position inside the range: 80 becomes 50 when the range shrinks to 0 to 50. low
    // must not exceed high.
    n.position = std::clamp(n.position, low, high);
}

void HeadlessSystem::SetPosition(WindowId bar, int position) {
    Node& n = Get(bar);
    n.position = std::clamp(position, n.rangeLow, n.rangeHigh);
}

BrushId HeadlessSystem::CreateBrush(Colour colour) {
    const BrushId id = nextBrush_++;
    brushes_[id] = colour;
    return id;
}

void HeadlessSystem::DeleteBrush(BrushId brush) {
    brushes_.erase(brush);
}

void HeadlessSystem::SetIcons(WindowId window, int iconId) {
    Get(window).icon = iconId;
}

intptr_t HeadlessSystem::IconHandle(int iconId) {
    return iconId;
}

void HeadlessSystem::DrawIconCentred(WindowId window, int) {
    ++Get(window).redraws;
}

std::wstring HeadlessSystem::LoadText(int id) {
    return FindString(id);
}

void HeadlessSystem::AppendSystemMenu(WindowId window, int command, std::wstring_view text) {
    Get(window).systemMenu.emplace_back(command, std::wstring(text));
}

void HeadlessSystem::EnableSystemCommand(WindowId window, int command, bool enable) {
    Get(window).systemCommandEnabled[command] = enable;
}

void HeadlessSystem::SetTimer(WindowId window, int id, int periodMs) {
    // The period is only stored. No time passes here: a timer runs its handler when FireTimer is
    // called.
    Get(window).timers[id] = periodMs;
}

void HeadlessSystem::KillTimer(WindowId window, int id) {
    Get(window).timers.erase(id);
}

void HeadlessSystem::ShowMessageBox(WindowId, std::wstring_view text, std::wstring_view caption,
                                    uint32_t kind) {
    messageBoxes.push_back({std::wstring(text), std::wstring(caption), kind});
}

std::optional<std::wstring> HeadlessSystem::OpenFile(WindowId, const OpenFileRequest& request) {
    openFileRequests.push_back(request);
    // With no answer queued, the prompt counts as cancelled. Queued answers are used up in order,
    // one for each request.
    if (openFileAnswers.empty()) return std::nullopt;
    auto answer = openFileAnswers.front();
    openFileAnswers.pop_front();
    return answer;
}

HeadlessSystem::Painted HeadlessSystem::ColoursOf(WindowId control) {
    Painted p{kBlack, kWhite, std::nullopt};
    Window* object = Get(control).object;
    if (object == nullptr) return p;
    // The object may change both colours through the references. The brush stays empty when the
    // returned id is unknown or already deleted.
    const BrushId brush = object->OnCtlColor(p.text, p.back);
    if (const auto it = brushes_.find(brush); it != brushes_.end()) p.brush = it->second;
    return p;
}

bool HeadlessSystem::Click(WindowId dialog, int id) {
    const WindowId button = Item(dialog, id);
    // Refuses what a user could not press either, such as a button on a hidden pane.
    if (button == 0 || !IsVisible(button) || !IsEnabled(button)) return false;
    Notify(button, kButtonClicked);
    return true;
}

void HeadlessSystem::Type(WindowId control, std::wstring_view text) {
    for (const wchar_t ch : text) {
        // Sends characters without key-down messages, so a handler for keys sees nothing of typed
        // text.
        Deliver(control, kWmChar, static_cast<uintptr_t>(ch));
    }
}

void HeadlessSystem::KeyDown(WindowId control, uint32_t key) {
    Deliver(control, kWmKeyDown, key);
}

// Acts as the platform's dialog keyboard handling: the focused control is asked first, and it gets
// the key itself only if it wants all keys. Otherwise the dialog is cancelled.
void HeadlessSystem::PressEscape(WindowId dialog) {
    const uint32_t code = focus_ != 0 ? static_cast<uint32_t>(Deliver(focus_, 0x0087, 0)) : 0;
    if ((code & kDlgcWantAllKeys) != 0) {
        KeyDown(focus_, kVkEscape);
        Deliver(focus_, kWmChar, kVkEscape);
        return;
    }
    bool handled = false;
    if (Dialog* d = Get(dialog).dialog) d->Dispatch(kWmCommand, kIdCancel, 0, handled);
}

void HeadlessSystem::SystemCommand(WindowId window, int command) {
    Node& n = Get(window);
    if (n.dialog == nullptr) return;
    bool handled = false;
    n.dialog->Dispatch(kWmSysCommand, static_cast<uintptr_t>(command), 0, handled);
    // Windows uses the low four bits of a system command itself, so they are masked off: 0xF063
    // still counts as close, 0xF060.
    if (handled || (command & 0xFFF0) != kScClose) return;
    // Closing is the dialog's cancel, unless the menu item is greyed.
    const auto it = n.systemCommandEnabled.find(kScClose);
    // A command without an entry was never greyed and counts as enabled.
    if (it != n.systemCommandEnabled.end() && !it->second) return;
    n.dialog->Dispatch(kWmCommand, kIdCancel, 0, handled);
}

void HeadlessSystem::FireTimer(WindowId window, int id) {
    Node& n = Get(window);
    // A timer that was killed or never set does nothing. One that fires stays set, so it can fire
    // again.
    if (n.dialog == nullptr || !n.timers.contains(id)) return;
    bool handled = false;
    n.dialog->Dispatch(kWmTimer, static_cast<uintptr_t>(id), 0, handled);
}

}  // namespace sorv::ui
