#pragma once

#include <cstdint>

namespace sorv {

// Whether the numberth call (from 1) is one an emulated driver's fault series
// covers: from its `first` call on, `count` of them (0: for good), and of
// those only each `every`th, so that a fault can come at a rate.
template <class Series>
constexpr bool InFaultSeries(const Series& s, uint32_t number) {
    return number >= s.first && (s.count == 0 || number - s.first < s.count) &&
           (number - s.first) % s.every == 0;
}

}  // namespace sorv
