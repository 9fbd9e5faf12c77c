#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gfx/adapter_selection.h"
#include "gfx/gfx_lib.h"
#include "platform/virtual_clock.h"
#include "sim/chip_config.h"
#include "tests/support/sim_bench.h"

namespace sorv::test {

// A vendor backend over its emulated driver, on virtual time. Library is the
// emulated driver layer (built from a Topology and DriverFaults), Backend the
// GfxLib over it; Recorded are the driver's recorded lists (member functions
// returning a vector), counted at each scan so that a test sees only what
// came after it.
template <typename Library, typename Backend, typename Topology, typename Faults, auto... Recorded>
struct VendorBench {
    explicit VendorBench(Topology topology = OneChip(), Faults faults = {},
                         sim::ChipConfig chip = {.mode = sim::Mode::App})
        : library(clock, std::move(topology), std::move(faults), chip), gfx(clock, library) {
        library.RecordRequests();
    }

    // Init and a scan; the scan's text.
    std::wstring Scan(GfxStatus expected = GFX_OK, int32_t mode = PROBE_BRANCH_ID) {
        EXPECT_EQ(gfx.Init(), GFX_OK) << gfx.GetErrorText();
        std::wstring out;
        EXPECT_EQ(gfx.ScanPorts(mode, &port, mode == PROBE_DDC ? 0x6E : 0, out), expected) << out;
        scanned = {(library.*Recorded)().size()...};
        clock.ClearPauses();
        return out;
    }
    // The I-th recorded list since the last scan.
    template <size_t I = 0>
    auto Sent() const {
        constexpr auto list = std::get<I>(std::tuple{Recorded...});
        using List = decltype((library.*list)());
        const List all = (library.*list)();
        return List(all.begin() + static_cast<long>(scanned[I]), all.end());
    }
    std::vector<double> SpinsMs() const { return PausesMs(clock, PauseKind::Spin); }
    std::vector<double> SpinsUs() const {
        std::vector<double> us;
        for (const double ms : SpinsMs())
            us.push_back(ms * 1000.0);
        return us;
    }

    VirtualClock clock;
    Library library;
    Backend gfx;
    uint32_t port = 0;
    std::array<size_t, sizeof...(Recorded)> scanned{};

  private:
    // One display with the chip behind it; where the topology has no such
    // constructor, its defaults are that display.
    static Topology OneChip() {
        if constexpr (requires { Topology::OneChip(); })
            return Topology::OneChip();
        else
            return {};
    }
};

}  // namespace sorv::test
