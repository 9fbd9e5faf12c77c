#pragma once

#include <cstdint>

namespace sorv {

// Whether the numberth call (from 1) is one a fault series covers: any
// series-shaped fault (the emulated kernel's carry a kind too).
template <class Series>
constexpr bool InFaultSeries(const Series& s, uint32_t number) {
    return number >= s.first && (s.count == 0 || number - s.first < s.count) &&
           (number - s.first) % s.every == 0;
}

// A fault an emulated driver gives at a rate: `value` instead of the
// answer, from its `first` call on (from 1), for `count` of them (0: for
// good), and of those only each `every`th. The knobs' "VALUE[@N][*COUNT][%EVERY]".
struct FaultSeries {
    uint32_t value;
    uint32_t first = 1;
    uint32_t count = 0;
    uint32_t every = 1;

    // Whether the numberth call (from 1) is one the series covers.
    constexpr bool Covers(uint32_t number) const { return InFaultSeries(*this, number); }
};

}  // namespace sorv
