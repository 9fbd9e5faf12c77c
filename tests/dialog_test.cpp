/*
 * Drives the whole dialog without a screen: a DialogBench takes settings text, brings the dialog
 * up on a recorded user interface, and the tests click, type and send commands through b.ui, then
 * read back control texts, colours, rectangles and the log. The settings decide what the dialog
 * meets, above all SimulatedChip, which stands in for the hardware. kFilePane selects the layout
 * with the two path fields; without it the dialog comes up in one-step mode with its version pane.
 * Start-up has already scanned for the chip by the time the constructor returns, so many checks
 * need no click.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/dialog/dialog_colours.h"
#include "platform/native_path.h"
#include "platform/utf8.h"
#include "tests/support/dialog_bench.h"

namespace sorv {
namespace {

using test::DialogBench;
using test::kFilePane;
using ui::Colour;

TEST(DialogTest, StartUpConnectsToTheSimulatedChip) {
    DialogBench b(std::string(kFilePane) + "SimulatedChip=app,clock=virtual\r\n");
    EXPECT_EQ(b.ui.Get(b.window).text, L"Sorv AUX-ISP Tool v2.2");
    EXPECT_EQ(b.ui.Get(b.window).icon, IDI_APP);
    // Command 16 is the one SystemMenuOpensAbout sends to open the About box.
    const std::vector<std::pair<int, std::wstring>> menu{{0, L""},
                                                         {16, L"&About Quenlo AUX ISP Tool..."}};
    EXPECT_EQ(b.ui.Get(b.window).systemMenu, menu);
    EXPECT_EQ(b.Control(IDC_ADAPTER).text, L"Simulator: 0x01 [DP] ");
    EXPECT_EQ(b.Control(IDC_STATUS).text, L"Connected");
    for (const int id : {IDC_ADAPTER, IDC_STATUS}) {
        EXPECT_EQ(b.Colours(id).text, ui::kBlack);
        EXPECT_EQ(b.Colours(id).back, kLightGrey);
        // The brush is checked along with the text background, since Windows paints the rest of an
        // edit control with it and a difference would show as two shades.
        EXPECT_EQ(b.Colours(id).brush, kLightGrey);
    }
    EXPECT_TRUE(b.dialog->portConnected);
    EXPECT_TRUE(b.Control(IDC_START).enabled);
    EXPECT_TRUE(b.Control(IDC_GET_FW_VERSION).enabled);
    EXPECT_EQ(b.Control(IDC_START).text, L"Start");
    EXPECT_EQ(b.ui.Focus(), b.dialog->outputPane.Id());
    EXPECT_EQ(b.dialog->outputPane.readOnlyMode, 1);
    // A copy taken before "Refresh", so that the text the second scan adds can be told from what
    // start-up wrote.
    const std::string log = b.Log();
    EXPECT_TRUE(log.starts_with("Sorv AUX-ISP Tool v2.2\r\n====")) << log;
    EXPECT_TRUE(log.ends_with("Sorv chip found\r\n.....................................\r\n"))
        << log;
    EXPECT_EQ(b.Control(IDC_OUTPUT).text, L"");
    // "Refresh" scans again; the report goes to the log only.
    ASSERT_TRUE(b.ui.Click(b.window, IDC_REFRESH));
    // The second scan has to add the same text as the first, from its heading on; the title lines
    // above that heading are written once, at start-up.
    EXPECT_EQ(b.Log(), log + log.substr(log.find("Graphics adapter initialization:")));
    EXPECT_EQ(b.Control(IDC_STATUS).text, L"Connected");
}

// The adapter and status fields for each way the selection can end.
TEST(DialogTest, PortStatusTextsAndColours) {
    const Colour red = kProblemRed, black = ui::kBlack;
    const struct {
        const char* settings;
        const wchar_t* adapter;
        const wchar_t* status;
        // Separate from connected because the two can differ: the AMD row has a black adapter
        // field beside a red status.
        Colour adapterColour;
        // Decides three things below: the status colour and whether "Start" and "Get FW Version"
        // are enabled.
        bool connected;
    } cases[] = {
        // Auto: no vendor's library here.
        {"", L"No available graphics port!", L"Not connected!", red, false},
        // Intel named, both its paths fail to start: the vendor's name alone,
        // whichever path failed last.
        {"IntelDeviceId=0\r\n", L"Intel", L"Init failed", red, false},
        {"NvidiaDeviceId=0\r\nSimulatedChip=clock=virtual\r\n",
         L"NVidia: 0x80061000 [DP_External] ", L"Connected", black, true},
        {"IntelDeviceId=0\r\nSimulatedChip=clock=virtual\r\n", L"Intel: 0x1000 [DP] ", L"Connected",
         black, true},
        {"IntelDeviceId=13\r\nSimulatedChip=clock=virtual,intel_device=0:hdmi,intel_lspcon=13\r\n",
         L"Intel: 0x0D [LS-PCON] ", L"Connected", black, true},
        // A display without the chip: the adapter is fine, the port is not.
        {"AmdDeviceId=0\r\nSimulatedChip=clock=virtual,amd_display=0:dp\r\n", L"AMD: 0x00 ",
         L"Port not found", black, false},
    };
    for (const auto& c : cases) {
        DialogBench b(std::string(kFilePane) + c.settings);
        SCOPED_TRACE(c.settings);
        EXPECT_EQ(b.Control(IDC_ADAPTER).text, c.adapter);
        EXPECT_EQ(b.Control(IDC_STATUS).text, c.status);
        EXPECT_EQ(b.Colours(IDC_ADAPTER).text, c.adapterColour);
        EXPECT_EQ(b.Colours(IDC_STATUS).text, c.connected ? black : red);
        EXPECT_EQ(b.Control(IDC_START).enabled, c.connected);
        EXPECT_EQ(b.Control(IDC_GET_FW_VERSION).enabled, c.connected);
    }
}

TEST(DialogTest, SimulatedChipSettingThatCannotBeUsedIsSaid) {
    DialogBench b(std::string(kFilePane) + "SimulatedChip=warp=9\r\n");
    EXPECT_TRUE(b.Control(IDC_OUTPUT).text.starts_with(L"SimulatedChip: unknown knob 'warp'"))
        << b.Control(IDC_OUTPUT).text;
    // The knob parser also serves the command line, but a user of the settings file must not be
    // told about an option that is not there.
    EXPECT_EQ(b.Control(IDC_OUTPUT).text.find(L"--sim"), std::wstring::npos);
    EXPECT_EQ(b.Control(IDC_STATUS).text, L"Not connected!");
}

// "Get FW Version" replaces the pane with the report, and logs it.
TEST(DialogTest, GetFwVersionReport) {
    const struct {
        const char* chip;
        std::function<void(DialogBench&)> between;  // after the first query
        // A null report means that only fragments of the text are checked, not the whole of it.
        const wchar_t* report;
    } cases[] = {
        {"app,fw=1.2.3",
         {},
         L"Current on-board info:\r\nSorv_5100 (on cut1.1)  App: v1.002.003 \r\n"
         L"CMDB: v1.05 (Rev: 2.3.4)\r\nNew F/W Version: v2.001.007 \r\n"},
        {"irom",
         {},
         L"Current on-board info:\r\nSorv_5100 iROM (on cut1.1) \r\n"
         L"New F/W Version: v2.001.007 \r\n"},
        {"app,fw=1.2.3", [](DialogBench& b) { b.dialog->filePane.fwEdit.SetText(L""); },
         L"Current on-board info:\r\nSorv_5100 (on cut1.1)  App: v1.002.003 \r\n"
         L"CMDB: v1.05 (Rev: 2.3.4)\r\nOpen FW file failed!\r\n\r\n"},
        {"app,fw=1.2.3",
         [](DialogBench& b) { std::filesystem::remove(FsPath(b.dir.PathOf(L"SorvISP_fw.bin"))); },
         nullptr},
        {"app,fail_read=0x503@2",
         {},
         L"Current on-board info:\r\n   Connection failed! (Gfx Error (0x20): NativeAuxRead... "
         L"failed! (NACK))\r\n\r\n"},
    };
    for (const auto& c : cases) {
        DialogBench b(std::string(kFilePane) + "SimulatedChip=clock=virtual," + c.chip + "\r\n");
        SCOPED_TRACE(c.chip);
        ASSERT_TRUE(b.ui.Click(b.window, IDC_GET_FW_VERSION));
        // The change comes after a query that succeeded, and only the second report is judged. A
        // version remembered from the first query would therefore show up here as a stale "New F/W
        // Version".
        if (c.between) {
            c.between(b);
            ASSERT_TRUE(b.ui.Click(b.window, IDC_GET_FW_VERSION));
        }
        const std::wstring report = b.Control(IDC_OUTPUT).text;
        if (c.report != nullptr) {
            EXPECT_EQ(report, c.report);
        } else {
            // The file is gone: its reader's text, not the earlier version.
            EXPECT_EQ(report.find(L"New F/W Version"), std::wstring::npos) << report;
            EXPECT_NE(report.find(L"Open FW file failed!"), std::wstring::npos) << report;
        }
        // The log gets the report word for word, as UTF-8, and nothing after it.
        EXPECT_TRUE(b.Log().ends_with(ToUtf8(report)));
        // The reader's reason is the log's, never the window's.
        EXPECT_EQ(report.find(L"does not exist"), std::wstring::npos) << ToUtf8(report);
        // Holds for both ways of losing the image, the emptied path and the deleted file: the
        // window gives the short text and the log the reason, which comes before the report.
        if (report.find(L"Open FW file failed!") != std::wstring::npos) {
            EXPECT_NE(b.Log().find("does not exist\r\n"), std::string::npos) << b.Log();
        }
        EXPECT_EQ(b.Colours(IDC_OUTPUT).back, ui::kWhite);
        EXPECT_EQ(b.Control(IDC_PROGRESS).rangeHigh, 4096);
    }
}

TEST(DialogTest, OneStepModeShowsTheVersions) {
    DialogBench b("SimulatedChip=clock=virtual,app,fw=1.2.3\r\n");
    EXPECT_EQ(b.Control(IDC_START).text, L"Update");
    EXPECT_TRUE(b.Control(IDC_START).enabled);
    // One-step mode has no use for these buttons: the versions are shown without a click, and
    // "Start" is labelled "Update".
    EXPECT_FALSE(b.Control(IDC_REFRESH).visible);
    EXPECT_FALSE(b.Control(IDC_GET_FW_VERSION).visible);
    EXPECT_EQ(b.PaneControl(IDC_CURRENT_VALUE).text,
              L"Sorv_5100 (on cut1.1)  App: v1.002.003 \r\nCMDB: v1.05 (Rev: 2.3.4)");
    EXPECT_EQ(b.PaneControl(IDC_NEW_VALUE).text, L"New F/W Version: v2.001.007 ");
    EXPECT_TRUE(b.ui.IsVisible(b.ui.Item(b.dialog->versionPane.Id(), IDC_NEW_VALUE)));
    // The value shown in the pane already begins with "New F/W Version:", so behind the log's own
    // label the words appear twice.
    EXPECT_TRUE(b.Log().ends_with(
        "Current on-board info: Sorv_5100 (on cut1.1)  App: v1.002.003 \r\nCMDB: v1.05 (Rev: "
        "2.3.4)\r\nNew F/W version: New F/W Version: v2.001.007 \r\n"));

    // No connection: the new version's row goes, and "Update" with it.
    DialogBench none("");
    EXPECT_EQ(none.PaneControl(IDC_CURRENT_VALUE).text, L"Failed to connect device!");
    EXPECT_FALSE(none.PaneControl(IDC_NEW_LABEL).visible);
    EXPECT_FALSE(none.PaneControl(IDC_NEW_VALUE).visible);
    EXPECT_FALSE(none.Control(IDC_START).enabled);
    // In the window the failure stands in the current version's field, but the log writes it
    // behind the new version's label.
    EXPECT_TRUE(
        none.Log().ends_with(".....................................\r\nNew F/W version: Failed to "
                             "connect device!\r\n\r\n"));
}

// The lower controls stack under the pane in use, 5 pixels apart.
TEST(DialogTest, LayoutFollowsThePane) {
    DialogBench files(kFilePane);
    DialogBench oneStep("");
    const auto rectOf = [](DialogBench& b, int id) { return b.Control(id).rect; };
    for (DialogBench* b : {&files, &oneStep}) {
        const ui::Dialog& pane =
            b == &files ? static_cast<ui::Dialog&>(b->dialog->filePane) : b->dialog->versionPane;
        // y is the top expected for the next control. It starts 5 pixels under the pane and moves
        // to 5 pixels under each control in turn, so the ids must be listed from top to bottom;
        // after the loop it is the top of the button row.
        int y = pane.RectInParent().bottom + 5;
        for (const int id : {IDC_PROGRESS, IDC_OUTPUT_LABEL, IDC_OUTPUT}) {
            EXPECT_EQ(rectOf(*b, id).top, y) << id;
            y = rectOf(*b, id).bottom + 5;
        }
        EXPECT_EQ(rectOf(*b, IDC_GET_FW_VERSION).top, y);
        EXPECT_EQ(rectOf(*b, IDC_START).top, y);
        // Left edges and sizes stay those of the template.
        const ui::Rect start = b->ui.DialogUnitsToPixels(297, 173, 60, 20);
        EXPECT_EQ(rectOf(*b, IDC_START).left, start.left);
        EXPECT_EQ(rectOf(*b, IDC_START).Width(), start.Width());
        EXPECT_EQ(rectOf(*b, IDC_START).Height(), start.Height());
        // y is still the buttons' top here, so the window ends one button height and 10 pixels
        // below their bottom edge.
        EXPECT_EQ(b->ui.Get(b->window).rect.Height(), y + 2 * (rectOf(*b, IDC_START).Height() + 5));
        EXPECT_EQ(b->ui.Get(b->window).rect.Width(),
                  b->ui.DialogUnitsToPixels(0, 0, 363, 0).Width() + 6);
    }
    // Panes 110 and 112 are 68 and 36 dialog units high: the one-step
    // window is that much shorter.
    const int shorter = files.ui.DialogUnitsToPixels(0, 20, 0, 68).bottom -
                        files.ui.DialogUnitsToPixels(0, 20, 0, 36).bottom;
    EXPECT_EQ(rectOf(files, IDC_OUTPUT).top - rectOf(oneStep, IDC_OUTPUT).top, shorter);
    EXPECT_EQ(
        files.ui.Get(files.window).rect.Height() - oneStep.ui.Get(oneStep.window).rect.Height(),
        shorter);
}

// The path fields: locked and widened, or open with their "Browse".
TEST(DialogTest, PathFieldsLockAndWiden) {
    const struct {
        const char* settings;
        bool driverLocked;
        bool fwLocked;
    } cases[] = {
        {"", true, true},
        {"DrvFileReadOnly=0\r\n", false, true},
        {"FwFileReadOnly=0\r\n", true, false},
        {"DrvFileReadOnly=0\r\nFwFileReadOnly=0\r\n", false, false},
    };
    for (const auto& c : cases) {
        DialogBench b(std::string(kFilePane) + "SimulatedChip=clock=virtual\r\n" + c.settings);
        SCOPED_TRACE(c.settings);
        CDevProgDlg& pane = b.dialog->filePane;
        // The "Browse" button ends at 310 + 43 = 353 units and the field in the template at 61 +
        // 242 = 303. A locked field hides its button and takes over those 50 units.
        const int buttonRight = b.ui.DialogUnitsToPixels(310, 43, 43, 18).right;
        const int templateRight = b.ui.DialogUnitsToPixels(61, 21, 242, 14).right;
        const struct {
            CRoEdit& edit;
            int browse;
            bool locked;
            const wchar_t* file;
        } fields[] = {{pane.driverEdit, IDC_DRIVER_BROWSE, c.driverLocked, L"SorvISP_driver.bin"},
                      {pane.fwEdit, IDC_FW_BROWSE, c.fwLocked, L"SorvISP_fw.bin"}};
        for (const auto& f : fields) {
            EXPECT_EQ(f.edit.RectInParent().right, f.locked ? buttonRight : templateRight);
            EXPECT_EQ(b.ui.Control(pane.Id(), f.browse).visible, !f.locked);
            EXPECT_EQ(b.ui.ColoursOf(f.edit.Id()).back, f.locked ? kLightGrey : ui::kWhite);
            EXPECT_EQ(b.ui.ColoursOf(f.edit.Id()).text, ui::kBlack);
            // Typing, Backspace and Delete change only an open field.
            const std::wstring path = b.dir.PathOf(f.file);
            // With the caret at the start, "x" and Backspace cancel out and Delete takes the first
            // character, so an open field holding "abc" would end as "bc". A locked field must
            // keep its whole path.
            b.ui.SetSelection(f.edit.Id(), 0, 0);
            b.ui.Type(f.edit.Id(), L"x\b");
            b.ui.KeyDown(f.edit.Id(), ui::kVkDelete);
            EXPECT_EQ(f.edit.Text(), f.locked ? path : path.substr(1));
        }
        // An open field that now names nothing turns red; a missing F/W
        // file disables "Start".
        EXPECT_EQ(b.Control(IDC_START).enabled, c.fwLocked);
        if (!c.fwLocked) {
            EXPECT_EQ(b.ui.ColoursOf(pane.fwEdit.Id()).text, kProblemRed);
            // The setting follows the field as it is edited, even when the path names no file.
            EXPECT_EQ(b.context->settings.fwFilePath, pane.fwEdit.Text());
        }
    }
}

TEST(DialogTest, PathsShowTheirEndOrNameNothing) {
    DialogBench b(std::string(kFilePane) +
                  "SimulatedChip=clock=virtual\r\nFwFileReadOnly=0\r\nDrvFileReadOnly=0\r\n");
    CDevProgDlg& pane = b.dialog->filePane;
    // A reference to the control's live state, so the checks after each click see the new values.
    auto& fw = b.ui.Get(pane.fwEdit.Id());
    // The file dialog must open on the path held so far: the configured one first, then the one
    // picked the time before.
    std::wstring previous = b.context->settings.fwFilePath;
    // The two lengths lie on either side of the limit. A path of 60 characters is left unscrolled
    // with its selection at 0, while one of 61 is scrolled to the caret and has its selection
    // start at 1.
    for (const size_t length : {60u, 61u}) {
        std::wstring path = b.dir.Folder();
        // Pads the folder's path to the wanted length. The subtraction is unsigned, so the test
        // folder's own path must not be longer than 60 characters.
        path += std::wstring(length - path.size(), L'f');
        ASSERT_EQ(path.size(), length);
        b.ui.openFileAnswers.push_back(path);
        ASSERT_TRUE(b.ui.Click(pane.Id(), IDC_FW_BROWSE));
        EXPECT_EQ(fw.text, path);
        EXPECT_EQ(fw.caretScrolled, length > 60) << length;
        EXPECT_EQ(fw.selectionFrom, length > 60 ? 1 : 0) << length;
        EXPECT_EQ(b.context->settings.fwFilePath, path);
        const ui::OpenFileRequest& asked = b.ui.openFileRequests.back();
        EXPECT_EQ(asked.defaultExtension, L"bin");
        EXPECT_EQ(asked.filter, L"Files (*.bin)|*.bin|All Files (*.*)|*.*||");
        EXPECT_EQ(asked.flags, 0x5000u);
        EXPECT_EQ(asked.initialName, previous);
        previous = path;
    }
    // Cancelled: nothing changes.
    const std::wstring before = fw.text;
    // Both queued answers have been used by the loop, and with none left the request counts as
    // cancelled.
    ASSERT_TRUE(b.ui.Click(pane.Id(), IDC_FW_BROWSE));
    EXPECT_EQ(fw.text, before);

    // A folder counts as present; an empty F/W path keeps its colour but
    // disables "Start".
    pane.fwEdit.SetText(b.dir.Folder());
    EXPECT_EQ(b.ui.ColoursOf(pane.fwEdit.Id()).text, ui::kBlack);
    EXPECT_TRUE(b.Control(IDC_START).enabled);
    pane.fwEdit.SetText(L"");
    EXPECT_EQ(b.ui.ColoursOf(pane.fwEdit.Id()).text, ui::kBlack);
    EXPECT_FALSE(b.Control(IDC_START).enabled);
    // The driver field is coloured by the same rule as the F/W field.
    pane.driverEdit.SetText(b.dir.PathOf(L"none.bin"));
    EXPECT_EQ(b.ui.ColoursOf(pane.driverEdit.Id()).text, kProblemRed);
    // A lookup that fails for another reason (here a name too long to look
    // up) finds nothing either: red, and no "Start".
    pane.fwEdit.SetText(b.dir.PathOf(std::wstring(5000, L'n') + L".bin"));
    EXPECT_EQ(b.ui.ColoursOf(pane.fwEdit.Id()).text, kProblemRed);
    EXPECT_FALSE(b.Control(IDC_START).enabled);
}

// A day of runs never fills the pane: it takes far more than the platform's
// default, and past its bound drops its oldest lines.
TEST(DialogTest, OutputPaneKeepsTakingText) {
    DialogBench b(kFilePane);
    const auto& pane = b.Control(IDC_OUTPUT);
    // 998 characters and the line break make 1000, which keeps the sums below simple.
    const std::wstring line = std::wstring(998, L'x') + L"\r\n";
    for (int i = 0; i < 100; ++i)
        b.dialog->AppendOutput(line);
    b.dialog->AppendOutput(L"ISP completed!\r\n");
    EXPECT_TRUE(pane.text.ends_with(L"ISP completed!\r\n"));
    // By the last append 100000 + 16 + 1100000 + 13 = 1200029 characters have been sent, past the
    // bound of 1048576. At least 151453 must go, which covers the first hundred lines and the "ISP
    // completed!" after them.
    for (int i = 0; i < 1100; ++i)
        b.dialog->AppendOutput(line);
    b.dialog->AppendOutput(L"ISP failed!\r\n");
    // Dropping takes from the front only, so the newest text is still complete at the end.
    EXPECT_TRUE(pane.text.ends_with(line + L"ISP failed!\r\n"));
    EXPECT_LE(pane.text.size(), 1u << 20);
    EXPECT_TRUE(pane.text.starts_with(line));  // whole lines dropped
    EXPECT_EQ(pane.text.find(L"ISP completed!"), std::wstring::npos);
}

TEST(DialogTest, SystemMenuOpensAbout) {
    DialogBench b(kFilePane);
    // Windows keeps the low four bits of a system command for itself, so they must be masked off
    // before comparing: 17 and 31 both become 16 and open the box as well.
    for (const int command : {16, 17, 31}) {
        b.ui.SystemCommand(b.window, command);
    }
    // Must not add a fourth box to the three counted next.
    b.ui.SystemCommand(b.window, 0xF020);  // minimise: the default's
    ASSERT_EQ(b.ui.modalDialogs.size(), 3u);
    const auto& about = b.ui.modalDialogs.front();
    EXPECT_EQ(about.templateId, IDD_ABOUT);
    EXPECT_EQ(about.caption, L"About AUX-ISP Tool");
    EXPECT_EQ(about.texts.at(IDC_ABOUT_VERSION), L"Sorv AUX-ISP Tool\nVersion 2.2");
}

// Escape stays in a read-only field; from a button it closes the dialog.
TEST(DialogTest, EscapeAndColoursOfTheReadOnlyEdit) {
    DialogBench b(kFilePane);
    CRoEdit& pane = b.dialog->outputPane;
    pane.SetText(L"abc");
    // The caret stands between "a" and "b", where typing, Backspace and Delete would each have
    // something to change. Only the Right key may have an effect, moving it from 1 to 2.
    b.ui.SetSelection(pane.Id(), 1, 1);
    b.ui.Type(pane.Id(), L"z\b");
    b.ui.KeyDown(pane.Id(), ui::kVkDelete);
    b.ui.KeyDown(pane.Id(), ui::kVkRight);
    EXPECT_EQ(pane.Text(), L"abc");
    EXPECT_EQ(b.ui.Get(pane.Id()).selectionFrom, 2);  // arrows still move the caret
    b.ui.PressEscape(b.window);
    EXPECT_FALSE(b.ui.Get(b.window).ended);
    // A new text colour must leave the background and its brush as they were.
    b.dialog->statusEdit.SetTextColour(kProblemRed);
    EXPECT_EQ(b.Colours(IDC_STATUS).back, kLightGrey);
    EXPECT_EQ(b.Colours(IDC_STATUS).brush, kLightGrey);
    // The focus has to leave the read-only field first, because Escape is swallowed there.
    b.ui.SetFocus(b.ui.Item(b.window, IDC_START));
    b.ui.PressEscape(b.window);
    EXPECT_TRUE(b.ui.Get(b.window).ended);
    EXPECT_EQ(b.ui.Get(b.window).result, ui::kIdCancel);
    // The dialog is destroyed before the count, while the user interface that keeps it lives on; a
    // brush still alive now would be a leak.
    b.dialog.reset();
    EXPECT_EQ(b.ui.LiveBrushes(), 0);
}

}  // namespace
}  // namespace sorv
