/*
 * Builds image files in memory that follow the layout the image checks read: a header with the
 * segment count at byte 1 and six bytes per segment, seeded filler, then 0xFF padding up to the
 * minimum size. Each maker sizes the file, fills the payload and only then writes the fixed
 * fields, because Fill would overwrite them.
 */
#include "images/sample_images.h"

#include <algorithm>
#include <cstring>

#include "images/image_check.h"

namespace sorv {
namespace {

// Deterministic filler: a small linear congruential sequence.
void Fill(std::vector<uint8_t>& bytes, size_t from, size_t to, uint8_t seed) {
    uint32_t state = 0x9E3779B9u * (seed + 1u);
    for (size_t i = from; i < to; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a sequence repeat after short
        // periods.
        bytes[i] = static_cast<uint8_t>(state >> 24);
    }
}

void PutBE(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        // Highest byte first: 6000 (0x1770) in two bytes gives 0x17, 0x70.
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

}  // namespace

std::vector<uint8_t> MakeSampleDriver(const SampleDriverSpec& spec) {
    size_t payload = 2 + 6 * spec.segments.size();
    for (const uint16_t s : spec.segments)
        payload += s;
    std::vector<uint8_t> file(std::max<size_t>(payload, kDriverMinSize), 0xFF);
    Fill(file, 0, payload, spec.seed);
    file[1] = static_cast<uint8_t>(spec.segments.size());
    for (size_t k = 0; k < spec.segments.size(); ++k) {
        PutBE(file, 2 + 6 * k, static_cast<uint32_t>(0x20000 + 0x1000 * k), 4);  // load address
        PutBE(file, 2 + 6 * k + 4, spec.segments[k], 2);
    }
    return file;
}

std::vector<uint8_t> MakeSampleFw(const SampleFwSpec& spec) {
    size_t payload = 2 + 6 * spec.segments.size();
    for (const uint32_t s : spec.segments)
        payload += s;
    std::vector<uint8_t> file(std::max<size_t>(payload + spec.trailingBytes, kFwMinSize), 0xFF);
    Fill(file, 0, payload, spec.seed);
    file[1] = static_cast<uint8_t>(spec.segments.size());
    for (size_t k = 0; k < spec.segments.size(); ++k) {
        PutBE(file, 2 + 6 * k, static_cast<uint32_t>(0xA000 + k), 2);  // segment tag
        PutBE(file, 2 + 6 * k + 2, spec.segments[k], 4);
    }
    // Version offsets count from the payload's end, the signature's from the file's end. The
    // default 600000-byte segment gives a payload of 600008, so these land at 599956 to 599958 and
    // the signature at 599960.
    file[payload - 52] = static_cast<uint8_t>(spec.version >> 16);  // minor
    file[payload - 51] = static_cast<uint8_t>(spec.version >> 24);  // major
    file[payload - 50] = static_cast<uint8_t>(spec.version >> 8);   // build
    std::memcpy(file.data() + file.size() - 48, "SORV", 4);
    return file;
}

}  // namespace sorv
