#pragma once

#include <cstdint>
#include <vector>

namespace sorv {

// A valid ISP driver file: segments of the given lengths after the header,
// padded to the 2 KB minimum with 0xFF. Contents follow from the seed.
struct SampleDriverSpec {
    std::vector<uint16_t> segments{6000};
    uint8_t seed = 1;
};

// A valid F/W BIN file carrying the version (major << 24 | minor << 16 |
// build << 8), its payload the header and the given segments, followed by
// extra bytes (none by default: the file ends with the payload).
struct SampleFwSpec {
    uint32_t version = 0x02000100;
    std::vector<uint32_t> segments{600000};
    uint32_t trailingBytes = 0;
    uint8_t seed = 2;
};

std::vector<uint8_t> MakeSampleDriver(const SampleDriverSpec& spec);
std::vector<uint8_t> MakeSampleFw(const SampleFwSpec& spec);

}  // namespace sorv
