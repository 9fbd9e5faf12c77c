#include "app/run_verify.h"

#include <fmt/xchar.h>

#include "app/report_text.h"
#include "platform/clock.h"

namespace sorv {

RunVerification VerifyRun(IspEngine& engine, GfxLib* gfx, uint32_t expected) {
    RunVerification v;
    // The run ended with 0x00 to the sink mode register, which restarts the
    // chip on its new firmware: the same time to boot as any restart.
    DelayMs(*engine.clock, engine.bootDelay, &engine.stopRequested);
    ChipInfo after;
    if (!engine.ReadChipInfo(after)) {
        v.problem = QueryErrorLine(engine, gfx);
        v.line = L"Verify: the chip could not be read after the update (" + v.problem +
                 L"); its own validation passed\r\n";
        return v;
    }
    v.read = true;
    v.app = after.mode == MODE_APP;
    v.got = v.app ? after.fwVersion : 0;
    v.matches = v.got == expected;
    const auto text = [](uint32_t version) { return L"v" + FwVersionText(version); };
    const std::wstring gotText = v.app ? text(v.got) : L"the boot ROM";
    v.line = fmt::format(L"Verify: expected {}, got {}{}\r\n", text(expected), gotText,
                         v.matches ? L"" : L": mismatch!");
    if (!v.matches) {
        v.error = fmt::format(L"the chip validated the update but now runs {}, not the image's {}",
                              gotText, text(expected));
    }
    return v;
}

}  // namespace sorv
