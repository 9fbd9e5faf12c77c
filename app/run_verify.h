#pragma once

#include <cstdint>
#include <string>

#include "engine/isp_engine.h"
#include "gfx/gfx_lib.h"

namespace sorv {

// After a validated update the chip restarts on its new firmware: read it
// back and hold it to the image's version. A chip that cannot be read leaves
// the verdict to its own validation. Both programs take this step: a chip
// that validated an image and then runs another is a failed update.
struct RunVerification {
    bool read = false;     // the chip answered after its restart
    bool matches = true;   // mismatched only when the chip was read and differs
    bool app = false;      // it runs application firmware, not the boot ROM
    uint32_t got = 0;      // the version read, 0 for none or the boot ROM
    std::wstring problem;  // why it could not be read
    std::wstring line;     // "Verify: ..." for the output and the log
    std::wstring error;    // for a mismatch: what was expected and what was read
};
RunVerification VerifyRun(IspEngine& engine, GfxLib* gfx, uint32_t expected);

}  // namespace sorv
