#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/dialog/main_dialog.h"
#include "app/ui/headless_system.h"
#include "platform/profile_reader.h"
#include "platform/virtual_clock.h"
#include "resources/resource_ids.h"
#include "tests/support/run_bench.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace sorv::test {

// The settings line for the layout with the file pane.
inline constexpr char kFilePane[] = "OneStepProgramming=0\r\n";

// The dialog program on the headless window layer, on the virtual clock,
// with its Config.ini, sample images and log in a folder of its own.
struct DialogBench {
    // settingsLines go into [Firmware Update] after the two file paths.
    // The engine's clock is the virtual one unless a test gives another.
    explicit DialogBench(const std::string& settingsLines, Clock* engineClock = nullptr) {
        // Its locks, and those of the programs it starts, in its own folder.
        SetUserFolders(dir.Folder());
        WriteDialogSetup(dir, settingsLines);
        context = std::make_unique<DialogContext>(engineClock ? *engineClock : clock,
                                                  dir.PathOf(L"SorvISP_GUI.log"));
        context->loadSettings = [this](Settings& s, IspEngine& e, std::wstring& message) {
            return LoadSettingsFile(dir.PathOf(L"Config.ini"), dir.Folder(),
                                    PlatformProfileReader(), s, e, message);
        };
        dialog = std::make_unique<KrelAuxISPToolDlg>(ui, *context);
        window = dialog->Create(0);
    }

    ui::HeadlessSystem::Node& Control(int id) { return ui.Control(window, id); }
    ui::HeadlessSystem::Node& PaneControl(int id) {
        const ui::WindowId pane =
            context->settings.oneStepProgramming ? dialog->versionPane.Id() : dialog->filePane.Id();
        return ui.Control(pane, id);
    }
    ui::HeadlessSystem::Painted Colours(int id) { return ui.ColoursOf(ui.Item(window, id)); }
    std::string Log() { return dir.Read(L"SorvISP_GUI.log"); }

    // Ticks the run timer as the window system would until the run has
    // ended, for at most two minutes: a sanitizer's build on a busy machine
    // takes far longer per tick than the window system's 100 ms.
    int TickUntilEnd() {
        int ticks = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (dialog->RunActive() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ui.FireTimer(window, KrelAuxISPToolDlg::RUN_TIMER_ID);
            ++ticks;
        }
        return ticks;
    }

    TempDir dir;
    VirtualClock clock;
    ui::HeadlessSystem ui;
    std::unique_ptr<DialogContext> context;
    std::unique_ptr<KrelAuxISPToolDlg> dialog;
    ui::WindowId window = 0;
};

}  // namespace sorv::test
