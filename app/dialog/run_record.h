#pragma once
// The dialog's run as one record of the history the command line keeps, so
// that `history` lists every update of this machine's chips.
#include <cstdint>
#include <string>

#include "app/run_verify.h"
#include "engine/isp_engine.h"
#include "platform/clock.h"

namespace sorv {

struct DialogRun {
    LocalTime started{};
    GfxLib* gfx = nullptr;
    uint32_t port = 0;
    std::wstring fwPath;
    std::wstring driverPath;
    uint32_t fwVersion = 0;
    bool validated = false;  // the chip validated the payload
    RunVerification verified;
    int64_t durationMs = 0;
};

// One JSON line, keyed as the command line's records are, with "program"
// naming the dialog.
std::string DialogRunRecord(const DialogRun& run, const IspEngine& engine);
// Appends it to the user's history; false with the reason.
bool AppendDialogRun(const std::string& record, std::string& problem);

}  // namespace sorv
