// Seeded random fault campaigns: many runs over every backend path, each
// with faults drawn from its seed, and the guarantees checked after each.
// SORV_CAMPAIGN_RUNS (runs per path and mode) and SORV_CAMPAIGN_SEED (the
// first seed) make a longer or another campaign; bench/campaign.sh runs one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/report_text.h"
#include "app/simulated_run.h"
#include "gfx/tracing_gfx.h"
#include "images/sample_images.h"
#include "platform/virtual_clock.h"

namespace sorv {

void PrintTo(const BackendPath& p, std::ostream* os) {
    *os << p.name;
}

namespace {

using Path = BackendPath;

// The smallest F/W image the tool takes: sixteen full windows and a part.
const std::vector<uint8_t>& CampaignFw() {
    static const auto f = MakeSampleFw({.version = 0x02010700, .segments = {524400}});
    return f;
}
const std::vector<uint8_t>& CampaignDriver() {
    static const auto d = MakeSampleDriver({.segments = {3000}});
    return d;
}
constexpr uint32_t kPayloadEstimate = 524400 + 3000;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 0) : fallback;
}

// A fault, as --sim knobs, so a failing seed replays with sorvisp itself.
std::string DrawFault(std::mt19937& rng, const Path& path) {
    // Each value drawn in its own statement, so a seed draws the same
    // faults whatever order a compiler evaluates operands in.
    const auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    const uint32_t registers[] = {0x50D, 0x50E, 0x503, 0x300, 0x80000};
    const uint32_t reg = registers[pick(0, 4)];
    const uint32_t kind = pick(0, 7);
    switch (kind) {
        case 0: {
            const uint32_t nth = pick(1, 300);
            return fmt::format("fail_read={:#x}@{}", reg, nth);
        }
        case 1: {
            const uint32_t piece = pick(0, 2047);
            const uint32_t nth = pick(1, 8);
            return fmt::format("fail_write={:#x}@{}", reg == 0x80000 ? reg + 16 * piece : reg, nth);
        }
        case 2: {
            const uint32_t nth = pick(1, 200);
            const uint32_t defers = pick(1, 12);
            return fmt::format("defer={:#x}@{}:{}", reg, nth, defers);
        }
        case 3: {
            const uint8_t sink[] = {0x03, 0x07, 0xFC, 0xF8, 0xA1};
            const uint8_t status[] = {0x07, 0x03, 0xA1};
            const bool onSink = pick(0, 1) == 0;
            const uint8_t value = onSink ? sink[pick(0, 4)] : status[pick(0, 2)];
            return fmt::format("stuck={:#x}:{:#x}", onSink ? 0x50D : 0x50E, value);
        }
        case 4:
            return fmt::format("disconnect_after={}", pick(0, kPayloadEstimate));
        case 5: {
            const char* slow[] = {"erase_ms",        "process_ms", "validate_ms",  "boot_ms",
                                  "code_loading_ms", "receive_ms", "flash_info_ms"};
            const char* which = slow[pick(0, 6)];
            return fmt::format("{}={}", which, pick(0, 45000));
        }
        default: {
            // What the driver itself reports.
            const uint32_t first = pick(1, 3000);
            const uint32_t count = pick(1, 12);
            const bool alternative = pick(0, 1) == 1;
            switch (path.vendor) {
                case GFX_NVIDIA:
                    return fmt::format("nv_reply={}@{}*{}", alternative ? 2 : 1, first, count);
                case GFX_AMD:
                    return fmt::format("amd_packet={}@{}*{}", 1 + count % 5, first, count);
                case GFX_INTEL:
                    return fmt::format("intel_status={}@{}*{}", alternative ? 70 : 2, first, count);
                case GFX_INTEL_IGCL:
                    return fmt::format("igcl_aux={:#x}@{}*{}",
                                       alternative ? 0x48000013 : 0x48000014, first, count);
#ifndef _WIN32
                case GFX_LINUX:
                    return fmt::format("linux_fail={}@{}",
                                       alternative ? "write:EIO" : "read:ETIMEDOUT", first);
#endif
                default:
                    return fmt::format("fail_write=0x50d@{}", 1 + count % 4);
            }
        }
    }
}

std::string DrawKnobs(uint64_t seed, const Path& path, bool irom) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    std::string knobs = irom ? "irom" : "app";
    // One run in eight has no fault at all, and must succeed.
    const bool clean = std::uniform_int_distribution<uint32_t>(0, 7)(rng) == 0;
    const uint32_t faults = clean ? 0 : std::uniform_int_distribution<uint32_t>(1, 3)(rng);
    // A knob that holds one value (disconnect_after, a pause) is given once:
    // a later draw of it takes the earlier one's place.
    std::vector<std::string> drawn;
    for (uint32_t i = 0; i < faults; ++i) {
        const std::string fault = DrawFault(rng, path);
        const std::string key = fault.substr(0, fault.find('=') + 1);
        const bool single = key == "disconnect_after=" || key.ends_with("_ms=");
        const auto same = std::ranges::find_if(
            drawn, [&](const std::string& f) { return single && f.starts_with(key); });
        if (same != drawn.end())
            *same = fault;
        else
            drawn.push_back(fault);
    }
    for (const std::string& fault : drawn)
        knobs += ',' + fault;
    return knobs;
}

struct LastWrite {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    GfxStatus status = GFX_OK;
};

// The next update, fault-free, on the same chip as a failed run left it
// (the link back): it must bring the chip back. Every other seed the chip
// reads the protocol the other way (it ignores the failure marker), and the
// run's own sequence must bring it back all the same.
void RerunOnTheChipLeft(const Path& path, bool irom, const sim::ChipModel& left, Clock& clock,
                        bool ignoreMarker) {
    uint32_t percent = 0;
    const sim::After state = left.LeftAs(percent);
    const std::string knobs =
        std::string(irom ? "irom" : "app") + (ignoreMarker ? ",ignore_marker=on" : "");
    SCOPED_TRACE(fmt::format("then: sorvisp update --vendor {} --sim clock=virtual,{},after={}",
                             path.name, knobs, simknobs::AfterKnob(state, percent)));
    simknobs::SimSetup setup;
    std::string error;
    ASSERT_TRUE(simknobs::ParseSimKnobs(knobs, setup, error)) << error;
    SimulatedRun run(clock, path.vendor, setup);
    run.Chip().CarryOver(left);
    ASSERT_TRUE(run.Select()) << "the chip is no longer found";
    ASSERT_TRUE(run.LoadImages(CampaignDriver(), CampaignFw()));
    const std::vector<uint8_t> payload(CampaignFw().begin(),
                                       CampaignFw().begin() + run.engine.fwPayloadLength);
    if (!run.engine.RunIsp()) {
        std::string messages;
        for (const auto& m : run.engine.Messages())
            messages += std::string(m.begin(), m.end());
        ADD_FAILURE() << "the next update failed:\n" << messages;
    }
    EXPECT_TRUE(run.Chip().UpdateEnded());
    EXPECT_EQ(run.Chip().FirmwareReceived(), payload);
}

// One run and its guarantees; failures name the seed and its knobs.
void RunOne(uint64_t seed, const Path& path, bool irom) {
    const std::string knobs = DrawKnobs(seed, path, irom);
    SCOPED_TRACE(fmt::format("seed {}, replay: sorvisp update --vendor {} --sim clock=virtual,{}",
                             seed, path.name, knobs));
    simknobs::SimSetup setup;
    std::string error;
    ASSERT_TRUE(simknobs::ParseSimKnobs(knobs, setup, error)) << error;
    VirtualClock clock;
    SimulatedRun run(clock, path.vendor, setup);
    sim::ChipModel* chip = &run.Chip();
    IspEngine& engine = run.engine;
    if (!run.Select()) {
        // Not found is no run: the chip must be as it was.
        EXPECT_TRUE(chip->DriverReceived().empty());
        EXPECT_TRUE(chip->FirmwareReceived().empty());
        return;
    }
    GfxLib* active = run.Active();
    LastWrite last;
    TracingGfx tracer(*active, clock, "traced", [&](const AuxTrace& t) {
        if (std::string_view(t.kind) != "native-write") return;
        last = {t.address, {t.bytes.begin(), t.bytes.end()}, t.status};
    });
    engine.gfx = &tracer;
    ASSERT_TRUE(run.LoadImages(CampaignDriver(), CampaignFw()));
    const std::vector<uint8_t> payload(CampaignFw().begin(),
                                       CampaignFw().begin() + engine.fwPayloadLength);

    const bool ok = engine.RunIsp();
    EXPECT_EQ(engine.runState, ok ? kRunDone : kRunFailed);
    if (knobs == "irom" || knobs == "app") {
        EXPECT_TRUE(ok) << "a run without faults failed";
    }
    if (ok) {
        // Success is earned: the chip validated exactly the image's payload.
        EXPECT_EQ(chip->FirmwareReceived(), payload);
        EXPECT_TRUE(chip->UpdateEnded() || chip->SinkMode() == 0xF8);
        EXPECT_FALSE(chip->FailureMarked());
        return;
    }
    // A failure ends with the failure signal, heard by the chip unless the
    // link itself failed on it, and with a cause.
    EXPECT_EQ(last.address, 0x50Eu);
    EXPECT_EQ(last.bytes, std::vector<uint8_t>{0x55});
    EXPECT_TRUE(chip->FailureMarked() || last.status != GFX_OK);
    EXPECT_FALSE(chip->UpdateEnded());
    // The cause: the recorded error, or for the few failures that record
    // none (a handshake running out of reads), the step that failed.
    const std::wstring cause = RunErrorLine(engine, active);
    const auto messages = engine.Messages();
    ASSERT_FALSE(messages.empty());
    // The step that failed; after it an App chip may hear about its erased flash.
    const bool notice = messages.back().starts_with(L"Sorv's flash was erased");
    const std::wstring& step = messages[messages.size() - (notice && messages.size() > 1 ? 2 : 1)];
    EXPECT_TRUE(!cause.empty() || step.find(L"failed!") != std::wstring::npos)
        << "no cause; last step: " << std::string(step.begin(), step.end());
    RerunOnTheChipLeft(path, irom, *chip, clock, seed % 2 == 0);
}

class FaultCampaignTest : public testing::TestWithParam<Path> {};

TEST_P(FaultCampaignTest, EveryRunKeepsItsGuarantees) {
    const uint64_t runs = EnvNumber("SORV_CAMPAIGN_RUNS", 50);
    const uint64_t first = EnvNumber("SORV_CAMPAIGN_SEED", 1);
    for (uint64_t seed = first; seed < first + runs; ++seed) {
        for (const bool irom : {true, false}) {
            RunOne(seed, GetParam(), irom);
            if (HasFailure()) return;  // the first failing seed is the one to replay
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FaultCampaignTest, testing::ValuesIn(kBackendPaths),
                         [](const auto& p) {
                             std::string name = p.param.name;
                             std::ranges::replace(name, '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace sorv
