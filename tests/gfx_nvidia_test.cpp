/*
 * Pins the NVIDIA backend's texts, status codes and AUX requests by running it on an emulated
 * driver and reading back what that driver was sent. A test describes GPUs and displays in a
 * Topology and failures in DriverFaults, and hands them to an NvBench. Most tests then scan, which
 * selects the display that later transfers go to. The recorded requests and spins show how a
 * transfer was cut up and paced. Much of the scan output is compared as whole strings, so a
 * changed space or line end in the backend shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/isp_engine.h"
#include "gfx/adapter_selection.h"
#include "gfx/nvidia/emulated/nvapi_model.h"
#include "gfx/nvidia/gfx_lib_nvidia.h"
#include "platform/virtual_clock.h"
#include "tests/support/run_bench.h"
#include "tests/support/vendor_bench.h"

namespace sorv {
namespace {

using nvapi::AuxRequest;
using nvapi::DisplaySpec;
using nvapi::DriverFaults;
using nvapi::EmulatedLibrary;
using nvapi::Topology;

// The NVIDIA backend over the emulated driver: its AUX requests.
using NvBench = test::VendorBench<EmulatedLibrary, GfxLibNvidia, Topology, DriverFaults,
                                  &EmulatedLibrary::Requests>;

// Init reports each of these driver failures as GFX_DRIVER_ERROR, so the code and the text have to
// tell them apart. Codes -2 and -6 have texts of their own; -5 and the -3 of an absent entry point
// are put in brackets after a general one.
TEST(GfxNvidiaTest, InitTexts) {
    const struct {
        DriverFaults faults;
        int32_t code;
        const wchar_t* text;
    } cases[] = {
        {{}, 0, L""},
        {{.entries = {{nvapi::kInitialize, -2, 0}}}, -2, L"Library not found!"},
        {{.entries = {{nvapi::kInitialize, -6, 0}}}, -6, L"Graphics adapter not found!"},
        {{.entries = {{nvapi::kInitialize, -5, 0}}}, -5, L"Init failed! (-5)"},
        {{.missing = {nvapi::kInitialize}}, -3, L"Init failed! (-3)"},
    };
    for (const auto& c : cases) {
        NvBench b({}, c.faults);
        EXPECT_EQ(b.gfx.Init(), c.code == 0 ? GFX_OK : GFX_DRIVER_ERROR);
        EXPECT_EQ(b.gfx.vendorName, L"NVidia");
        EXPECT_EQ(b.gfx.GetErrorCode(), c.code);
        EXPECT_EQ(b.gfx.GetErrorText(), c.text);
    }
    // Outside Windows the vendor's library is absent.
#ifndef _WIN32
    VirtualClock clock;
    GfxLibNvidia real(clock, nvapi::SystemLibrary());
    EXPECT_EQ(real.Init(), GFX_DRIVER_ERROR);
    EXPECT_EQ(real.GetErrorText(), L"Library not found!");
#endif
}

// Display ids count up per GPU: 0x80061000 to 0x80061002 on GPU 0, then again from 0x80061100 on
// GPU 1. The lines with the GPU count and number are expected with two GPUs; the one-GPU scans
// below have none.
TEST(GfxNvidiaTest, ScanReportsEveryGpuAndDisplay) {
    Topology t{.gpus = 2, .gpuName = "GPU X", .driverVersion = 55123};
    // Connector 97 comes out as HDMI-A and ends that display's check as not DP, while 70, 71 and
    // 72 come out as DP_External, DP_Internal and DP_Mini. Only the fifth display has a chip, so
    // it alone ends in OK.
    t.displays = {
        {.gpu = 0, .displayPort = false, .connectors = {97}},
        {.gpu = 0, .connected = false},
        {.gpu = 0},  // a DP monitor without the chip
        {.gpu = 1, .connectors = {70, 72}},
        {.gpu = 1, .mstRoot = true, .nodeType = 0, .chip = true},
        {.gpu = 1, .connectors = {71}},
    };
    NvBench b(t);
    const std::wstring out = b.Scan();
    EXPECT_EQ(out,
              L"  Num of GPU: 2\r\n"
              L"     <GPU: 0>         DispId# 0x80061000: HDMI-A  ... not DP\r\n"
              L"       DispId# 0x80061001: ... not connected!\r\n"
              L"       DispId# 0x80061002: DP_External  ... Reading DPCD branch ID string "
              L"failed!\r\n"
              L"     ==> No available port!\r\n"
              L"     <GPU: 1>         DispId# 0x80061100: Num of Connector = 2\r\n"
              L"         0: DP_External\r\n"
              L"         1: DP_Mini\r\n"
              L"... Reading DPCD branch ID string failed!\r\n"
              L"       DispId# 0x80061101: DP_External  [MST Root-Node]  NodeType: DP  ... OK\r\n"
              L"       DispId# 0x80061102: DP_Internal  ... Reading DPCD branch ID string "
              L"failed!\r\n");
    // The chip's display is selected though a later one failed.
    EXPECT_EQ(b.port, 0x80061101u);
    EXPECT_EQ(b.gfx.portType, L"DP");
    EXPECT_EQ(b.gfx.adapterName, L"GPU X");
    EXPECT_EQ(b.gfx.driverVersion, L"55123");

    // Every transfer to the MST root carries its node's address.
    uint8_t id[6] = {};
    ASSERT_EQ(b.gfx.NativeAuxRead(0x503, id, 6), GFX_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 4), "TX51");
    const auto sent = b.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].displayId, 0x80061101u);
    EXPECT_EQ(sent[0].nodeAddress[0], 1);
    EXPECT_NE(std::count(sent[0].nodeAddress, sent[0].nodeAddress + 64, 0), 64);
}

// The one display has a chip in each case of the table, so what is scripted is all that keeps the
// scan from finding it. An entry's third number picks the failing call: 2 lets the first topology
// query pass and fails the second, hence QueryDPTopology[2].
TEST(GfxNvidiaTest, ScanStepFailuresSayWhereAndMoveOn) {
    const struct {
        DisplaySpec display;
        DriverFaults faults;
        const wchar_t* line;
    } cases[] = {
        {{.chip = true},
         {.entries = {{nvapi::kGetDisplayHandleFromDisplayId, -8, 0}}},
         L"Getting DisplayHandle... failed! (-8)\r\n"},
        {{.chip = true},
         {.entries = {{nvapi::kGetAssociatedDisplayOutputId, -5, 0}}},
         L"Getting Associate DisplayId... failed! (-5)\r\n"},
        {{.chip = true},
         {.entries = {{nvapi::kGetConnectorInfo, -9, 0}}},
         L"Getting Connector Info... failed! (-9)\r\n"},
        {{.chip = true},
         {.entries = {{nvapi::kGetDisplayPortInfo, -1, 0}}},
         L"DP_External  ... getting DP Info failed! (-1)\r\n"},
        {{.mstRoot = true, .nodes = 0, .chip = true},
         {},
         L"DP_External  [MST Root-Node]           QueryDPTopology[1]... failed! (0)\r\n"},
        {{.mstRoot = true, .chip = true},
         {.entries = {{nvapi::kQueryDpTopology, -5, 2}}},
         L"DP_External  [MST Root-Node]           QueryDPTopology[2]... failed! (FFFFFFFB)\r\n"},
        {{.connectors = {}, .chip = true},
         {.replies = {{1, 1, 0}}},
         L"No connector  ... gfx failed! (1)\r\n"},
    };
    // The topology step prints its status in hex, so -5 reads FFFFFFFB, where the other steps
    // print it in decimal.
    for (const auto& c : cases) {
        NvBench b({.displays = {c.display}}, c.faults);
        const std::wstring out = b.Scan(GFX_NOT_AVAILABLE);
        EXPECT_EQ(out, L"       DispId# 0x80061000: " + std::wstring(c.line) +
                           L"     ==> No available port!\r\n");
    }
    // The connected-display count failing skips the GPU with its status.
    NvBench b({}, {.entries = {{nvapi::kGetConnectedDisplayIds, -5, 1}}});
    EXPECT_EQ(b.Scan(GFX_NOT_AVAILABLE), L"Getting ConnectedDisplayID Count... failed! (-5)\r\n");
    EXPECT_EQ(b.gfx.GetErrorCode(), -5);
    NvBench e({}, {.entries = {{nvapi::kEnumPhysicalGpus, -6, 0}}});
    // Without a list of GPUs there is nothing to move on to, so this failure ends the scan with
    // GFX_DRIVER_ERROR and not GFX_NOT_AVAILABLE.
    EXPECT_EQ(e.Scan(GFX_DRIVER_ERROR), L"  Enum NV GPU failed!");
    EXPECT_EQ(e.gfx.GetErrorText(), L"Enum NV GPU failed!");
}

// The first scan selects the chip on GPU 0. The second must go over both GPUs afresh, so a port
// kept from before may not count as a find.
TEST(GfxNvidiaTest, RescanAfterTheChipWasRemovedFindsNothing) {
    NvBench b({.gpus = 2, .displays = {{.gpu = 0, .chip = true}, {.gpu = 1}}});
    b.Scan();
    b.library.RemoveChip(0);
    std::wstring out;
    EXPECT_EQ(b.gfx.ScanPorts(PROBE_BRANCH_ID, &b.port, 0, out), GFX_NOT_AVAILABLE);
    EXPECT_EQ(std::count(out.begin(), out.end(), L'=') / 2, 2);  // one "==>" per GPU
    EXPECT_NE(out.find(L"     <GPU: 1>  "), std::wstring::npos);
}

// A piece carries at most 16 bytes, and the request's length field holds the count less one. 40
// bytes go as 16 + 16 + 8, which gives lengths 15, 15 and 7, with the address moved on by 0x10
// each time.
TEST(GfxNvidiaTest, NativeTransfersGoInPiecesAfterTheAuxDelay) {
    NvBench b;
    b.Scan();
    uint8_t buffer[40] = {};
    ASSERT_EQ(b.gfx.NativeAuxRead(0x503, buffer, 40), GFX_OK);
    auto sent = b.Sent();
    ASSERT_EQ(sent.size(), 3u);
    const uint32_t addresses[] = {0x503, 0x513, 0x523};
    const uint32_t lengths[] = {15, 15, 7};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(sent[k].command, nvapi::kAuxNativeRead);
        EXPECT_EQ(sent[k].address, addresses[k]);
        EXPECT_EQ(sent[k].length, lengths[k]);
        EXPECT_EQ(sent[k].version, 0x00020068u);
    }
    EXPECT_EQ(b.SpinsUs(), (std::vector<double>{1000, 1000, 1000}));

    const uint8_t oui[3] = {1, 2, 3};
    ASSERT_EQ(b.gfx.NativeAuxWrite(0x300, oui, 3), GFX_OK);
    sent = b.Sent();
    EXPECT_EQ(sent.back().command, nvapi::kAuxNativeWrite);
    EXPECT_EQ(sent.back().length, 2u);
    EXPECT_EQ(sent.back().data[2], 3);
    EXPECT_EQ(sent.back().data[3], 0);  // zero-filled past the piece

    EXPECT_EQ(b.gfx.NativeAuxRead(0x503, nullptr, 4), GFX_BAD_ARGUMENT);
    EXPECT_EQ(b.gfx.NativeAuxRead(0x503, buffer, 0), GFX_BAD_ARGUMENT);
    EXPECT_EQ(b.gfx.NativeAuxRead(0x503, buffer, -1), GFX_OK);
}

// Each piece but the last goes out with command 5, the last with 2. 17 bytes split into 16 + 1, so
// the commands are 5, 2 and the lengths 15, 0. 16 bytes fill one piece exactly and must go as a
// single 2, with no empty piece after it.
TEST(GfxNvidiaTest, DdcWritePiecesAndCommands) {
    for (const int length : {17, 16}) {
        NvBench b;
        b.Scan();
        std::vector<uint8_t> data(static_cast<size_t>(length), 0x51);
        ASSERT_EQ(b.gfx.DdcAuxWrite(0x6E, data.data(), length), GFX_OK);
        const auto sent = b.Sent();
        std::vector<uint32_t> commands, lengths;
        for (const auto& r : sent) {
            commands.push_back(r.command);
            lengths.push_back(r.length);
            // Unlike in a native transfer, the address stays the same from piece to piece.
            EXPECT_EQ(r.address, 0x6Eu);
        }
        if (length == 17) {
            EXPECT_EQ(commands, (std::vector<uint32_t>{5, 2}));
            EXPECT_EQ(lengths, (std::vector<uint32_t>{15, 0}));
        } else {
            EXPECT_EQ(commands, (std::vector<uint32_t>{2}));
        }
        EXPECT_EQ(b.SpinsUs(), std::vector<double>(commands.size(), 1500));
    }
}

// The expected sizes fit (second byte + 3) mod 128: 0x88 gives 11, and 0x7D gives 0, which is
// refused. 0x7E gives 1, yet the length reported is 2 and no second request follows. Command 6
// opens the read and 3 fetches the rest.
TEST(GfxNvidiaTest, DdcReadFramesOneReplyMessage) {
    const struct {
        std::vector<uint8_t> reply;
        GfxStatus status;
        int32_t length;
        const wchar_t* text;
        std::vector<uint32_t> commands;
    } cases[] = {
        {{0x6E, 0x88, 1, 2, 3, 4, 5, 6, 7, 8, 9}, GFX_OK, 11, L"", {6, 3}},
        {{0x6E, 0x7E}, GFX_OK, 2, L"", {6}},
        {{0x6E, 0x7D}, GFX_BAD_REPLY, -1, L"Reply size (0) not correct!", {6}},
        {{0x6F, 0x85}, GFX_BAD_REPLY, -1, L"Reply format not correct! (data[0] = 0x6F)", {6}},
    };
    for (const auto& c : cases) {
        // The failed scan leaves the display with the scripted device addressed.
        Topology only{.displays = {{.ddcReply = c.reply}}};
        NvBench d(only);
        d.Scan(GFX_NOT_AVAILABLE);
        uint8_t reply[131] = {};
        int32_t length = -1;
        EXPECT_EQ(d.gfx.DdcAuxRead(0x6E, reply, &length), c.status);
        EXPECT_EQ(length, c.length);
        // The driver did its part in these cases, so the code stays 0 and a bad reply is told by
        // the status and the text alone.
        EXPECT_EQ(d.gfx.GetErrorCode(), 0);
        EXPECT_EQ(d.gfx.GetErrorText(), c.text);
        std::vector<uint32_t> commands;
        // The record may hold the failed scan's requests as well, so just the two DDC read
        // commands are kept for the comparison.
        for (const auto& r : d.library.Requests()) {
            if (r.command == 3 || r.command == 6) commands.push_back(r.command);
        }
        EXPECT_EQ(commands, c.commands);
        if (c.status == GFX_OK) {
            EXPECT_EQ(std::vector<uint8_t>(reply, reply + length), c.reply);
        }
    }
}

// Status 2 answers request 2 and those after it, so all three tries of the read are deferred, and
// that status ends up as the error code.
TEST(GfxNvidiaTest, DeferredRepliesAreSentThreeTimesFiveMillisecondsApart) {
    NvBench b({}, {.replies = {{2, 2, 0}}});  // the scan's probe is request 1
    b.Scan();
    uint8_t v = 0;
    EXPECT_EQ(b.gfx.NativeAuxRead(0x50D, &v, 1), GFX_DRIVER_ERROR);
    EXPECT_EQ(b.Sent().size(), 3u);
    EXPECT_EQ(b.gfx.GetErrorCode(), 2);
    EXPECT_EQ(b.gfx.GetErrorText(), L"NativeAuxRead... failed!");
    // The 1000 us AUX delay comes before the first send only; the two repeats wait 5000 us each.
    EXPECT_EQ(b.SpinsUs(), (std::vector<double>{1000, 5000, 5000}));

    // Any reply status but 1 and 2 counts as done.
    NvBench seven({}, {.replies = {{7, 2, 1}}});
    seven.Scan();
    EXPECT_EQ(seven.gfx.NativeAuxRead(0x50D, &v, 1), GFX_OK);
    // A library without the AUX entry point.
    NvBench missing({.displays = {{.chip = true}}}, {.missing = {nvapi::kDpAuxChannel}});
    EXPECT_EQ(missing.Scan(GFX_NOT_AVAILABLE),
              L"       DispId# 0x80061000: DP_External  ... gfx failed! (-3)\r\n"
              L"     ==> No available port!\r\n");
    int32_t length = 0;
    uint8_t reply[131];
    EXPECT_EQ(missing.gfx.DdcAuxRead(0x6E, reply, &length), GFX_DRIVER_ERROR);
    EXPECT_EQ(missing.gfx.GetErrorText(), L"NVAPI not implemented!");
}

// ScanPorts is called directly with PROBE_DDC and the address 0x6E, so Init has to be called by
// hand first.
TEST(GfxNvidiaTest, DdcProbeFindsTheChip) {
    NvBench b;
    ASSERT_EQ(b.gfx.Init(), GFX_OK);
    std::wstring out;
    uint32_t port = 0;
    EXPECT_EQ(b.gfx.ScanPorts(PROBE_DDC, &port, 0x6E, out), GFX_OK) << out;
    EXPECT_EQ(out, L"       DispId# 0x80061000: DP_External  ... OK\r\n");
}

// A whole update through the NVIDIA backend, with one aux delay per piece.
TEST(GfxNvidiaTest, ProgramsTheChipInBothModes) {
    for (const sim::Mode mode : {sim::Mode::Irom, sim::Mode::App}) {
        NvBench b({}, {}, {.mode = mode});
        b.Scan();
        IspEngine engine;
        engine.clock = &b.clock;
        engine.gfx = &b.gfx;
        engine.printTimeStamp = false;
        test::LoadSampleImages(engine);
        ASSERT_TRUE(engine.RunIsp()) << engine.GetLastErrorText();
        sim::ChipModel* chip = b.library.ChipOn(0);
        EXPECT_TRUE(chip->UpdateEnded());
        const auto& fw = test::SampleFw();
        EXPECT_EQ(chip->FirmwareReceived(),
                  std::vector<uint8_t>(fw.begin(), fw.begin() + test::FwPayload()));
        const auto spins = b.SpinsUs();
        // The division rounds up: a payload of 33 bytes would need at least (33 + 15) / 16 = 3
        // pieces. It is a lower bound, since other native transfers of the update wait 1000 us
        // too.
        EXPECT_GE(std::count(spins.begin(), spins.end(), 1000.0), (test::FwPayload() + 15) / 16);
    }
}

}  // namespace
}  // namespace sorv
