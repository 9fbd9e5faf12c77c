#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/dialog.h"
#include "app/ui/window_system.h"
#include "resources/dialog_templates.h"

namespace sorv::ui {

// A window system without a screen: it keeps what Win32 would show (each
// window's text, visibility, enabled state, rectangle, focus, colours,
// menus, timers) and what it was asked (message boxes, modal dialogs,
// file dialogs), and lets a test act as the user would.
class HeadlessSystem final : public WindowSystem {
  public:
    // Pixels per 4 horizontal and 8 vertical dialog units: the dialog
    // font's average character width and height.
    struct BaseUnits {
        int x;
        int y;
    };
    // "MS Shell Dlg" 8 on the Wine prefix the Windows build is tested in.
    static constexpr BaseUnits kShellDlg8{6, 13};
    explicit HeadlessSystem(BaseUnits units = kShellDlg8);
    ~HeadlessSystem() override;

    // The platform edit control's limit until one is set.
    static constexpr int kDefaultTextLimit = 30000;

    struct Node {
        WindowId parent = 0;
        int controlId = 0;
        std::wstring windowClass;  // "Dialog" for dialogs
        uint32_t style = 0;
        int templateId = 0;
        std::wstring text;
        bool visible = true;
        bool enabled = true;
        Rect rect;  // in the parent's client coordinates
        Dialog* dialog = nullptr;
        Window* object = nullptr;  // the attached control object
        int selectionFrom = 0;
        int selectionTo = 0;
        int textLimit = kDefaultTextLimit;  // what typing and replacing may reach
        bool caretScrolled = false;         // since the text was last set
        int rangeLow = 0;
        int rangeHigh = 100;
        int position = 0;
        int icon = 0;
        int redraws = 0;
        std::vector<std::pair<int, std::wstring>> systemMenu;
        std::map<int, bool> systemCommandEnabled;
        std::map<int, int> timers;  // id to period
        bool ended = false;
        intptr_t result = 0;
        bool destroyed = false;
    };

    // --- what the user sees ---
    Node& Get(WindowId window);
    // The control `id` of a dialog.
    Node& Control(WindowId dialog, int id) { return Get(Item(dialog, id)); }
    WindowId Focus() const { return focus_; }
    struct Painted {
        Colour text;
        Colour back;
        std::optional<Colour> brush;  // the background brush's colour
    };
    // How the control paints now: the colour request goes to its object.
    Painted ColoursOf(WindowId control);
    int LiveBrushes() const { return static_cast<int>(brushes_.size()); }
    Rect DialogUnitsToPixels(int x, int y, int width, int height) const;

    struct Box {
        std::wstring text;
        std::wstring caption;
        uint32_t kind;
    };
    std::vector<Box> messageBoxes;
    struct ModalRecord {
        int templateId;
        std::wstring caption;
        std::map<int, std::wstring> texts;  // control id to text, as shown
    };
    std::vector<ModalRecord> modalDialogs;
    std::vector<OpenFileRequest> openFileRequests;
    // What the next file dialogs answer, in order; nothing: cancelled.
    std::deque<std::optional<std::wstring>> openFileAnswers;

    // --- what the user does ---
    // Clicks a button; false when it is hidden or disabled.
    bool Click(WindowId dialog, int id);
    // Types characters into the control that has them (through WM_CHAR).
    void Type(WindowId control, std::wstring_view text);
    void KeyDown(WindowId control, uint32_t key);
    // Escape as the dialog manager handles it: the focused control keeps it
    // when it wants all keys, else the dialog is cancelled.
    void PressEscape(WindowId dialog);
    void SystemCommand(WindowId window, int command);
    void FireTimer(WindowId window, int id);

    // --- WindowSystem ---
    WindowId CreateDialogWindow(int templateId, Dialog& dialog, WindowId parent) override;
    intptr_t RunModal(int templateId, Dialog& dialog, WindowId owner) override;
    void EndDialog(WindowId dialog, intptr_t result) override;
    void Destroy(WindowId window) override;
    WindowId Item(WindowId dialog, int id) override;
    void Attach(WindowId control, Window& object) override;
    void Detach(WindowId control) override;
    intptr_t DefaultProcessing(WindowId control) override;
    void SetText(WindowId window, std::wstring_view text) override;
    std::wstring Text(WindowId window) override;
    int TextLength(WindowId window) override;
    void Show(WindowId window, bool show) override;
    bool IsVisible(WindowId window) override;
    void Enable(WindowId window, bool enable) override;
    bool IsEnabled(WindowId window) override;
    void SetFocus(WindowId window) override;
    Rect RectInParent(WindowId window) override;
    void Move(WindowId window, const Rect& rect) override;
    void Resize(WindowId window, int width, int height) override;
    void Redraw(WindowId window, bool erase, bool now) override;
    bool IsMinimised(WindowId window) override;
    intptr_t Send(WindowId window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void SetSelection(WindowId edit, int from, int to) override;
    void ReplaceSelection(WindowId edit, std::wstring_view text) override;
    void ScrollCaret(WindowId edit) override;
    int LineLength(WindowId edit, int index) override;
    void SetTextLimit(WindowId edit, int characters) override;
    void SetRange(WindowId bar, int low, int high) override;
    void SetPosition(WindowId bar, int position) override;
    BrushId CreateBrush(Colour colour) override;
    void DeleteBrush(BrushId brush) override;
    void SetIcons(WindowId window, int iconId) override;
    intptr_t IconHandle(int iconId) override;
    void DrawIconCentred(WindowId window, int iconId) override;
    std::wstring LoadText(int id) override;
    void AppendSystemMenu(WindowId window, int command, std::wstring_view text) override;
    void EnableSystemCommand(WindowId window, int command, bool enable) override;
    void SetTimer(WindowId window, int id, int periodMs) override;
    void KillTimer(WindowId window, int id) override;
    void ShowMessageBox(WindowId owner, std::wstring_view text, std::wstring_view caption,
                        uint32_t kind) override;
    std::optional<std::wstring> OpenFile(WindowId owner, const OpenFileRequest& request) override;

  private:
    struct Current {
        WindowId control;
        uint32_t message;
        uintptr_t wParam;
    };
    WindowId Build(const DialogTemplate& t, Dialog& dialog, WindowId parent);
    void Notify(WindowId control, uint16_t notification);
    void ReplaceText(WindowId edit, int from, int to, std::wstring_view text);
    intptr_t Deliver(WindowId control, uint32_t message, uintptr_t wParam);
    uint32_t DefaultDlgCode(const Node& n) const;

    BaseUnits units_;
    std::map<WindowId, Node> nodes_;
    WindowId next_ = 0x100;
    WindowId focus_ = 0;
    std::map<BrushId, Colour> brushes_;
    BrushId nextBrush_ = 0x10;
    std::vector<Current> current_;
};

}  // namespace sorv::ui
