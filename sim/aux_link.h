#pragma once

#include <cstdint>

namespace sorv::sim {

// Time on the AUX link: 1 Mbit/s Manchester-coded, so each byte takes 8 us,
// and every transaction pays for preamble, sync and the turnaround between
// request and reply.
struct AuxLinkTiming {
    int64_t transactionUs = 68;
    int64_t byteUs = 8;
    uint32_t requestHeaderBytes = 4;  // command, 20-bit address, length
    uint32_t replyHeaderBytes = 1;    // ACK, NACK or DEFER
    int64_t replyTimeoutUs = 400;     // a source gives up on a silent sink
};
inline constexpr AuxLinkTiming kAuxLink{};

// The link time of one transaction; requestData bytes go out with the
// request, replyData come back with an acknowledgement.
constexpr int64_t AuxLinkUs(uint32_t requestData, uint32_t replyData, bool replied) {
    const int64_t request = kAuxLink.requestHeaderBytes + requestData;
    const int64_t reply = kAuxLink.replyHeaderBytes + replyData;
    return kAuxLink.transactionUs + kAuxLink.byteUs * request +
           (replied ? kAuxLink.byteUs * reply : kAuxLink.replyTimeoutUs);
}

static_assert(AuxLinkUs(16, 0, true) == 236, "a 16-byte native write");
static_assert(AuxLinkUs(0, 1, true) == 116, "a 1-byte native read");

}  // namespace sorv::sim
