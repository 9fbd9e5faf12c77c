// Fuzzes what a chip sends back when it is identified and probed: the
// identification and CMDB blocks, the branch ID and the DDC/CI probe reply.
#include <cstdlib>

#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/chip_probe.h"
#include "platform/virtual_clock.h"
#include "tests/fuzz/fuzzed_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sorv;
    VirtualClock clock;
    {
        fuzz::FuzzedChip chip(data, size);
        IspEngine engine;
        engine.clock = &clock;
        engine.gfx = &chip;
        ChipInfo info;
        if (engine.ReadChipInfo(info)) {
            // Whatever the bytes, the texts are made without reading past them.
            if (ChipInfoText(info).empty()) std::abort();
        }
    }
    for (const ProbeTraits* traits : {&kIntelProbe, &kNvidiaProbe, &kAmdProbe}) {
        for (const int32_t mode : {PROBE_DDC, PROBE_BRANCH_ID}) {
            fuzz::FuzzedChip chip(data, size);
            GfxErrorState error;
            ProbeChip(chip, error, clock, *traits, mode, 0x6E);
        }
    }
    return 0;
}
