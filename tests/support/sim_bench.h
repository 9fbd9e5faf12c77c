#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/isp_engine.h"
#include "gfx/sim/gfx_lib_sim.h"
#include "platform/virtual_clock.h"
#include "sim/chip_model.h"

namespace sorv::test {

// A clock's pauses of one kind, in milliseconds each.
inline std::vector<double> PausesMs(const VirtualClock& clock, PauseKind kind) {
    std::vector<double> out;
    for (const Pause& p : clock.Pauses()) {
        if (p.kind == kind) out.push_back(p.Ms());
    }
    return out;
}

// A simulated chip on port 1 of the simulator backend, with an engine wired
// to it, all on virtual time.
struct SimBench {
    explicit SimBench(sim::ChipConfig config = {}, sim::Faults faults = {})
        : chip(clock, config, std::move(faults)), gfx(clock) {
        chip.RecordTraffic();
        gfx.AttachChip(&chip);
        gfx.Init();
        gfx.SetPort(1);
        engine.gfx = &gfx;
        engine.clock = &clock;
    }

    // Reads of one register, failed ones included.
    int ReadsOf(uint32_t address) const {
        const auto t = chip.Traffic();
        return static_cast<int>(std::count_if(t.begin(), t.end(), [&](const sim::Transaction& x) {
            return x.kind == sim::TxKind::NativeRead && x.address == address;
        }));
    }
    std::vector<sim::Transaction> Writes() const {
        std::vector<sim::Transaction> out;
        for (const auto& t : chip.Traffic()) {
            if (t.kind == sim::TxKind::NativeWrite) out.push_back(t);
        }
        return out;
    }
    std::vector<double> PausesOf(PauseKind kind) const { return PausesMs(clock, kind); }
    void Forget() {
        chip.ClearTraffic();
        clock.ClearPauses();
    }

    VirtualClock clock;
    sim::ChipModel chip;
    GfxLibSim gfx;
    IspEngine engine;
};

}  // namespace sorv::test
