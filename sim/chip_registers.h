#pragma once

// The chip's register map and values, as the chip itself knows them: shared
// by the parts of the model, never by the tool.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorv::sim::chip {

// The DisplayPort receiver capabilities at 0x00000, as a branch device with
// one HDMI output shows them whatever code it runs: DPCD 1.2, 5.4 Gbit/s,
// 4 lanes with enhanced framing, down-spread, one downstream port (TMDS).
// The values are the model's choice (a guess); what matters to a source is
// that DPCD_REV is not 0 and the block always answers.
constexpr uint8_t kReceiverCaps[] = {0x12, 0x14, 0x84, 0x01, 0x01, 0x05, 0x01, 0x01};
constexpr uint32_t kSinkCount = 0x200;
constexpr uint32_t kSourceOui = 0x300;
constexpr uint32_t kSourceOuiSize = 3;
constexpr uint32_t kInfoBlock = 0x503;
constexpr uint32_t kInfoBlockEnd = 0x50D;
constexpr uint32_t kCmdbBlock = 0x508;
constexpr uint32_t kSinkMode = 0x50D;
constexpr uint32_t kCmdStatus = 0x50E;
constexpr uint32_t kWindow = 0x80000;
constexpr uint32_t kWindowSize = 0x8000;
constexpr uint32_t kFlashInfoEnd = kWindow + 6;

constexpr uint8_t kReqEndUpdate = 0x00;
constexpr uint8_t kReqCodeLoading = 0x01;
constexpr uint8_t kCodeLoadingReady = 0x03;
constexpr uint8_t kDriverRunning = 0x07;
constexpr uint8_t kReqCmdb = 0xA0;
constexpr uint8_t kCmdbReady = 0xA1;
constexpr uint8_t kNoCmdb = 0xA2;
constexpr uint8_t kReqCmdbDone = 0xA3;
constexpr uint8_t kValidated = 0xF8;
constexpr uint8_t kErased = 0xFC;
constexpr uint8_t kReqFwUpdate = 0xFE;

constexpr uint8_t kWindowBusy = 0x00;
constexpr uint8_t kWindowProcessed = 0x03;
constexpr uint8_t kWindowReceived = 0x07;
constexpr uint8_t kIspFailed = 0x55;
constexpr uint8_t kFlashInfoReady = 0xA1;
// The version bytes sit 52 bytes before a firmware payload's end.
constexpr size_t kMinFirmware = 52;

// The DDC/CI probe request and the chip's acknowledgement in its reply.
constexpr uint8_t kProbeRequest[] = {0x51, 0x85, 0xC2, 0x00, 0x00, 0x03, 0x0A};
constexpr uint8_t kProbeAck = 0x0C;

// The running firmware's version, from the bytes 52 bytes before its end.
inline uint32_t VersionOf(const std::vector<uint8_t>& fw) {
    return static_cast<uint32_t>(fw[fw.size() - 51]) << 24 |
           static_cast<uint32_t>(fw[fw.size() - 52]) << 16 |
           static_cast<uint32_t>(fw[fw.size() - 50]) << 8;
}

constexpr int64_t Ms(uint32_t ms) {
    return static_cast<int64_t>(ms) * 1000;
}

}  // namespace sorv::sim::chip
