/*
 * Drives ProbeChip against a simulated chip and checks what it reports as well as how it got
 * there: the bytes exchanged, the number of DDC reads and the pauses taken. Each test builds a
 * SimBench, some with a fault set at construction, and sends it through the Probe helper, which
 * gathers the outcome in one value to compare. Two tables drive the parameterised tests, one for
 * DDC replies under each backend's traits and one for the DPCD branch ID; single tests cover the
 * request bytes, unknown modes and a request that fails.
 */
#include <gtest/gtest.h>

#include "gfx/adapter_selection.h"
#include "gfx/chip_probe.h"
#include "tests/support/case_name.h"
#include "tests/support/sim_bench.h"

namespace sorv {
namespace {

using sim::DdcFault;
using sim::Faults;
using test::SimBench;

struct Probed {
    GfxStatus status;
    std::wstring text;
    int reads;
    std::vector<double> sleeps;
};

// The error state is new on each call, but reads are counted over everything the chip has
// recorded, so a count for one probe needs a bench not probed before. The reply test builds one
// per row for this reason.
Probed Probe(SimBench& bench, const ProbeTraits& traits, int32_t mode, uint8_t ddc) {
    GfxErrorState error;
    const GfxStatus status = ProbeChip(bench.gfx, error, bench.clock, traits, mode, ddc);
    int reads = 0;
    for (const auto& t : bench.chip.Traffic())
        reads += t.kind == sim::TxKind::DdcRead;
    return {status, error.errorText, reads, bench.PausesOf(PauseKind::Sleep)};
}

// The last request byte is the XOR of the DDC address and the bytes before it:
// 0x6E^0x51^0x85^0xC2^0x03^0x0A = 0x71, and starting from 0xA0 gives 0xBF.
TEST(ProbeRequestTest, ChecksumFollowsTheDdcAddress) {
    for (const auto& [ddc, checksum] : {std::pair<uint8_t, uint8_t>{0x6E, 0x71}, {0xA0, 0xBF}}) {
        SimBench bench;
        EXPECT_EQ(Probe(bench, kIntelProbe, PROBE_DDC, ddc).status, GFX_OK);
        const auto traffic = bench.chip.Traffic();
        ASSERT_GE(traffic.size(), 2u);
        EXPECT_EQ(traffic[0].kind, sim::TxKind::DdcWrite);
        EXPECT_EQ(traffic[0].address, ddc);
        EXPECT_EQ(traffic[0].bytes,
                  (std::vector<uint8_t>{0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A, checksum}));
        // The reply's byte moves with the address too, taken with its low bit set: 0x6F^0x19 =
        // 0x76 for 0x6E, and 0xA1^0x19 = 0xB8 for 0xA0.
        EXPECT_EQ(traffic[1].bytes[7], static_cast<uint8_t>((ddc | 1) ^ 0x19));
    }
}

struct ReplyCase {
    const char* name;
    const ProbeTraits* traits;
    DdcFault fault;
    GfxStatus status;
    const wchar_t* text;
    int reads;
    std::vector<double> sleeps;
};

// Builds head, then repeat copies of each, then tail: Sleeps({10, 40}, 10, 10) is 10, 40 and ten
// more 10s, twelve pauses in all.
std::vector<double> Sleeps(std::initializer_list<double> head, size_t repeat, double each,
                           std::initializer_list<double> tail = {}) {
    std::vector<double> s(head);
    s.insert(s.end(), repeat, each);
    s.insert(s.end(), tail);
    return s;
}

// The same fault can end differently per backend: a null reply stops Intel and AMD after one read,
// while Nvidia reads ten times and reports a wrong length. The pauses show the retry pattern:
// Nvidia has one 10 per read after its 10 and 40; Intel adds a 30 per read for short replies but
// none for silence, though both take 20 reads.
const ReplyCase kReplies[] = {
    {"IntelGood", &kIntelProbe, DdcFault::None, GFX_OK, L"", 1, {40}},
    {"NvidiaGood", &kNvidiaProbe, DdcFault::None, GFX_OK, L"", 1, {10, 40, 10}},
    {"IntelNull", &kIntelProbe, DdcFault::NullReply, GFX_BAD_REPLY, L"Got NULL msg!", 1, {40}},
    {"AmdNull", &kAmdProbe, DdcFault::NullReply, GFX_BAD_REPLY, L"Got NULL msg!", 1, {40}},
    {"NvidiaNullKeepsReading", &kNvidiaProbe, DdcFault::NullReply, GFX_BAD_REPLY,
     L"Wrong reply length!", 10, Sleeps({10, 40}, 10, 10)},
    {"IntelShort", &kIntelProbe, DdcFault::ShortReply, GFX_BAD_REPLY, L"", 20,
     Sleeps({40}, 20, 30)},
    {"IntelLong", &kIntelProbe, DdcFault::LongReply, GFX_BAD_REPLY, L"", 1, {40}},
    {"NvidiaLong",
     &kNvidiaProbe,
     DdcFault::LongReply,
     GFX_BAD_REPLY,
     L"Wrong reply length!",
     1,
     {10, 40, 10}},
    {"IntelChecksum",
     &kIntelProbe,
     DdcFault::BadChecksum,
     GFX_BAD_REPLY,
     L"Checksum error!",
     1,
     {40}},
    {"NvidiaChecksum",
     &kNvidiaProbe,
     DdcFault::BadChecksum,
     GFX_BAD_REPLY,
     L"Checksum error!",
     1,
     {10, 40, 10}},
    {"AmdNoAck", &kAmdProbe, DdcFault::NoAck, GFX_BAD_REPLY, L"Checksum error!", 1, {40}},
    {"NvidiaNoAck", &kNvidiaProbe, DdcFault::NoAck, GFX_BAD_REPLY, L"No ACK!", 1, {10, 40, 10}},
    {"IntelSilent", &kIntelProbe, DdcFault::Silent, GFX_BAD_REPLY, L"", 20, {40}},
    {"NvidiaSilentPassesStatus", &kNvidiaProbe, DdcFault::Silent, GFX_DRIVER_ERROR, L"", 10,
     Sleeps({10, 40}, 10, 10)},
    {"AmdWrongSender", &kAmdProbe, DdcFault::WrongAddress, GFX_BAD_REPLY, L"", 20, {40}},
};

class ProbeReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ProbeReplyTest, ReplyTestsPerBackend) {
    const ReplyCase& c = GetParam();
    SimBench bench({}, {.ddc = c.fault});
    const Probed p = Probe(bench, *c.traits, PROBE_DDC, 0x6E);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.reads, c.reads);
    // Compares the whole sequence, so an added, dropped or reordered pause fails the row even when
    // the status and text still match.
    EXPECT_EQ(p.sleeps, c.sleeps);
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeReplyTest, testing::ValuesIn(kReplies),
                         test::CaseName<ReplyCase>);

// Both probes share the bench, so the empty traffic at the end shows that neither mode reached the
// chip.
TEST(ProbeTest, UnknownModeAnswersPerBackend) {
    SimBench bench;
    EXPECT_EQ(Probe(bench, kIntelProbe, 3, 0x6E).status, GFX_BAD_REPLY);
    EXPECT_EQ(Probe(bench, kNvidiaProbe, 0, 0x6E).status, GFX_BAD_MODE);
    EXPECT_TRUE(bench.chip.Traffic().empty());
}

TEST(ProbeTest, FailedRequestPassesItsStatusOn) {
    SimBench bench({}, {.disconnectAfterPayloadBytes = 0});
    // With a limit of 0 payload bytes this write triggers the disconnect, so the probe that
    // follows fails at its request. The temporary vector lives until the call returns.
    bench.gfx.NativeAuxWrite(0x80000, std::vector<uint8_t>(16).data(), 16);  // cuts the chip off
    EXPECT_EQ(Probe(bench, kAmdProbe, PROBE_DDC, 0x6E).status, GFX_DRIVER_ERROR);
}

struct BranchCase {
    const char* name;
    std::optional<std::string> id;  // nullopt: the chip's own
    bool failRead;
    GfxStatus status;
    const wchar_t* text;
};

// The explicit length 6 keeps embedded NULs, which a plain literal would cut at the first one.
// "SORV" matches with any two bytes after it and "TX510" with any one, but "TX51" is not enough.
// An all-zero ID is not found, with a text of its own, while a failed read passes on the driver's
// status and leaves no text.
const BranchCase kBranches[] = {
    {"IromAnyTail", std::string("SORV\xFF\x01", 6), false, GFX_OK, L""},
    {"AppAnyTail", std::string("TX510\x7F", 6), false, GFX_OK, L""},
    {"OwnIrom", std::nullopt, false, GFX_OK, L""},
    {"AppPrefixOnly", std::string("TX51\0\0", 6), false, GFX_NOT_FOUND,
     L"DPCD branch ID string \"TX51\" not matched!"},
    {"SixCharacters", std::string("ABCDEF", 6), false, GFX_NOT_FOUND,
     L"DPCD branch ID string \"ABCDEF\" not matched!"},
    {"AllZero", std::string(6, '\0'), false, GFX_NOT_FOUND,
     L"Reading DPCD branch ID string failed!"},
    {"ReadFails", std::nullopt, true, GFX_DRIVER_ERROR, L""},
};

class ProbeBranchTest : public testing::TestWithParam<BranchCase> {};

TEST_P(ProbeBranchTest, ComparesTheIdentification) {
    const BranchCase& c = GetParam();
    Faults faults{.branchId = c.id};
    if (c.failRead) faults.aux.push_back({sim::AuxOp::Read, 0x503, 0, 0});
    SimBench bench({}, faults);
    const Probed p = Probe(bench, kNvidiaProbe, PROBE_BRANCH_ID, 0);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.text, c.text);
    const auto traffic = bench.chip.Traffic();
    // One transaction exactly, so a failed read is not retried; it is still recorded, with no
    // bytes.
    ASSERT_EQ(traffic.size(), 1u);
    EXPECT_EQ(traffic[0].address, 0x503u);
    EXPECT_EQ(traffic[0].bytes.size(), c.failRead ? 0u : 6u);
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeBranchTest, testing::ValuesIn(kBranches),
                         test::CaseName<BranchCase>);

}  // namespace
}  // namespace sorv
