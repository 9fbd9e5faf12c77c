/*
 * Starts the ISP driver on the chip: code-loading mode, payload, boot delay, then the wait for the
 * driver to report itself running. Each step depends on the one before, and a failure adds a
 * message and ends the sequence.
 */
#include <fmt/xchar.h>

#include "engine/isp_engine.h"
#include "platform/clock.h"

namespace sorv {
namespace {

constexpr uint16_t kDualBankMinKb = 1024;

}  // namespace

std::wstring FlashSizeText(uint16_t flashSizeKb) {
    if (flashSizeKb == 0) return L"(SPI flash not supported)\r\n";
    // 512 KB gets the Dual Bank remark, exactly 1024 KB does not.
    if (flashSizeKb < kDualBankMinKb) {
        return fmt::format(L"({} KB, Dual Bank not supported!)\r\n", flashSizeKb);
    }
    return fmt::format(L"({} KB)\r\n", flashSizeKb);
}

bool IspEngine::LoadIspDriver() {
    if (ispDriverImage.empty()) {
        AddMessage(L"Invalid ISP driver buffer!\r\n");
        return false;
    }
    AddMessage(L"Sending ISP driver payload... started\r\n");
    if (!EnableCodeLoadingMode()) {
        AddMessage(L"Enabling code-loading mode... failed!\r\n");
        return false;
    }
    // Sends the payload length found by the image check, not the size of the buffer.
    if (SendPayload(ispDriverImage.data(), ispDriverPayloadLength) != kPayloadOk) {
        AddMessage(L"Sending ISP driver payload... failed!\r\n");
        return false;
    }
    AddMessage(L"Sending ISP driver payload... done!\r\n");
    Pause(bootDelay);
    if (!WaitIspDriverReady()) {
        AddMessage(L"ISP driver booting up... failed!\r\n");
        return false;
    }
    // Two messages that make one output line.
    AddMessage(fmt::format(L"Flash ID: 0x{:04X}  ", flashId));
    AddMessage(FlashSizeText(flashSizeKb));
    return true;
}

}  // namespace sorv
