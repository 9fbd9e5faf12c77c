// SorvISP.exe: the application object runs the main dialog modally; the
// program ends when it closes.
#include <windows.h>

#include <commctrl.h>

#include "app/dialog/dialog_context.h"
#include "app/dialog/main_dialog.h"
#include "app/ui/win32_system.h"
#include "platform/clock.h"

namespace sorv {

class KrelAuxISPToolApp {
  public:
    // Always false: the program ends when the dialog has closed.
    bool InitInstance() {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        KrelAuxISPToolDlg dialog(system_, context_);
        dialog.DoModal(0);
        return false;
    }

  private:
    ui::Win32System system_;
    DialogContext context_{RealClock()};
};

}  // namespace sorv

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    static sorv::KrelAuxISPToolApp app;
    app.InitInstance();
    return 0;
}
