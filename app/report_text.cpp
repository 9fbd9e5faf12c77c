/*
 * Builds the texts that report a chip query or a run from the engine's last error, its messages
 * and the backend's error state. DriverErrorOf decides whether an error is told in the backend's
 * words or the engine's, and both error lines depend on it. RunFailureCause shortens the run's
 * line, or one of the engine's messages, through MessageText.
 */
#include "app/report_text.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <vector>

#include "engine/isp_engine.h"
#include "gfx/gfx_error.h"

namespace sorv {

std::optional<IspEngine::DriverError> DriverErrorOf(const IspEngine& engine, GfxLib* gfx) {
    if (engine.LastErrorCode() != GFX_DRIVER_ERROR) return std::nullopt;
    if (auto held = engine.LastDriverError()) return held;
    // Without a backend to ask, the callers fall back to the engine's own code and text.
    if (gfx == nullptr) return std::nullopt;
    return IspEngine::DriverError{gfx->GetErrorCode(), gfx->GetErrorText()};
}

std::wstring QueryErrorLine(const IspEngine& engine, GfxLib* gfx) {
    if (const auto driver = DriverErrorOf(engine, gfx)) {
        if (ShowGfxCodeInDecimal(driver->code))
            return fmt::format(L"Gfx Error ({}): {}", driver->code, driver->text);
        // The cast prints a negative code as its 32-bit pattern, without a minus sign.
        return fmt::format(L"Gfx Error (0x{:X}): {}", static_cast<uint32_t>(driver->code),
                           driver->text);
    }
    return fmt::format(L"Error ({}): {}", engine.LastErrorCode(), engine.GetLastErrorText());
}

std::wstring RunErrorLine(const IspEngine& engine, GfxLib* gfx) {
    const int32_t code = engine.LastErrorCode();
    if (code == 0) return L"";
    if (const auto driver = DriverErrorOf(engine, gfx)) {
        return fmt::format(L"Gfx Error: {}\r\n", driver->text);
    }
    return fmt::format(L"Error ({}): {}\r\n", code, engine.GetLastErrorText());
}

std::wstring MessageText(std::wstring_view message) {
    // "[10:15] Erase failed!\r\n" becomes "Erase failed!". A bracket that is never closed by "] "
    // stays in the text.
    if (message.starts_with(L"[")) {
        if (const size_t close = message.find(L"] "); close != std::wstring_view::npos)
            message.remove_prefix(close + 2);
    }
    return std::wstring(message.substr(0, message.find_first_of(L"\r\n")));
}

std::wstring RunFailureCause(const IspEngine& engine, GfxLib* gfx) {
    if (const std::wstring line = RunErrorLine(engine, gfx); !line.empty())
        return MessageText(line);
    // Searched from the newest message back, so the last failure wins over earlier ones. With no
    // match the newest message serves, and with no messages the result is empty.
    const std::vector<std::wstring> messages = engine.Messages();
    // The advice that closes a run comes after its failed step.
    const auto failed = std::find_if(messages.rbegin(), messages.rend(), [](const auto& m) {
        return m.find(L"failed!") != std::wstring::npos ||
               m.find(L"No available") != std::wstring::npos;
    });
    if (failed != messages.rend()) return MessageText(*failed);
    return messages.empty() ? L"" : MessageText(messages.back());
}

std::wstring VersionReport(const VersionQuery& q) {
    std::wstring report = L"Current on-board info:\r\n";
    // A chip type of 0 counts as a failed connection even when the read itself succeeded.
    if (q.chipRead && q.chip.chipType != 0) {
        report += ChipInfoText(q.chip) + L"\r\n";
        if (q.fwFileGiven) {
            // A file that was checked but holds version 0 gets the "No F/W information!" line;
            // type 0 means there is no usable image, and the status text tells why.
            if (q.fwImage.type != 0 && q.fwImage.fwVersion != 0) {
                report += L"New F/W Version: " + FwImageText(q.fwImage.fwVersion);
            } else if (q.fwImage.type != 0) {
                report += L"No F/W information!";
            } else {
                report += q.fwFileStatus;
            }
        }
    } else {
        report += fmt::format(L"   Connection failed! ({})\r\n", q.errorLine);
    }
    return report + L"\r\n";
}

}  // namespace sorv
