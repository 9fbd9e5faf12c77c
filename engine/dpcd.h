#pragma once

#include <cstdint>

namespace sorv::dpcd {

// The chip's DPCD registers as the engine uses them.
inline constexpr uint32_t kSourceOui = 0x300;  // 3 bytes, written
inline constexpr uint32_t kFwInfo = 0x503;     // 10 bytes, 0x503..0x50C
inline constexpr uint32_t kFwInfoLength = 10;
inline constexpr uint32_t kCmdbInfo = 0x508;  // 5 bytes, after a CMDB request
inline constexpr uint32_t kCmdbInfoLength = 5;
inline constexpr uint32_t kSinkMode = 0x50D;
inline constexpr uint32_t kCmdStatus = 0x50E;
inline constexpr uint32_t kFlashId = 0x80000;        // 16-bit, little-endian
inline constexpr uint32_t kFlashSizeKb = 0x80002;    // 16-bit; 0 = SPI flash not supported
inline constexpr uint32_t kEraseTimeHint = 0x80004;  // 16-bit, ms
inline constexpr uint32_t kPayloadWindow = 0x80000;
inline constexpr uint32_t kPayloadWindowSize = 0x8000;  // 32 KB
inline constexpr uint32_t kPayloadWindowEnd = kPayloadWindow + kPayloadWindowSize;

// Sink mode register (0x50D): requests written, states read back.
inline constexpr uint8_t kSinkEndUpdate = 0x00;
inline constexpr uint8_t kSinkCodeLoading = 0x01;
inline constexpr uint8_t kSinkCodeLoadingReady = 0x03;
inline constexpr uint8_t kSinkDriverRunning = 0x07;
inline constexpr uint8_t kSinkCmdbRequest = 0xA0;
inline constexpr uint8_t kSinkCmdbReady = 0xA1;
inline constexpr uint8_t kSinkNoCmdb = 0xA2;
inline constexpr uint8_t kSinkCmdbDone = 0xA3;
inline constexpr uint8_t kSinkValidated = 0xF8;
inline constexpr uint8_t kSinkErased = 0xFC;
inline constexpr uint8_t kSinkFwUpdate = 0xFE;

// Command status register (0x50E).
inline constexpr uint8_t kCmdWindowProcessed = 0x03;
inline constexpr uint8_t kCmdWindowReceived = 0x07;
inline constexpr uint8_t kCmdIspFailed = 0x55;
inline constexpr uint8_t kCmdFlashInfoReady = 0xA1;

}  // namespace sorv::dpcd
