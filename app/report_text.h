#pragma once

#include <string>
#include <string_view>

#include "engine/chip_info.h"
#include "engine/isp_engine.h"
#include "images/image_check.h"

namespace sorv {

class GfxLib;
class IspEngine;

// The line for a failed chip query: the backend's code and text for a driver
// error ("Gfx Error (%d): %s", or 0x%X outside -65535..-1), else
// "Error (%d): %s" with the engine's error.
std::wstring QueryErrorLine(const IspEngine& engine, GfxLib* gfx);

// The backend's code and text behind a driver error: as the engine kept
// them when it recorded the error, else as the backend holds them now.
std::optional<IspEngine::DriverError> DriverErrorOf(const IspEngine& engine, GfxLib* gfx);

// The line above the verdict of a failed run: "Gfx Error: %s\r\n" for a
// driver error, "Error (%d): %s\r\n" for any other code, nothing for none.
std::wstring RunErrorLine(const IspEngine& engine, GfxLib* gfx);

// An engine message as one line of text: its first line, without the time
// stamp in front.
std::wstring MessageText(std::wstring_view message);

// What a failed run's one-line summary names: the error line's text, or,
// where the run recorded none (the OUI write, say), its failing step's
// closing message, without its time stamp.
std::wstring RunFailureCause(const IspEngine& engine, GfxLib* gfx);

inline constexpr wchar_t kRunCompleted[] = L"ISP completed!\r\n";
inline constexpr wchar_t kRunFailedText[] = L"ISP failed!\r\n";

// The "Get FW Version" report: the chip's summary, or why it could not be
// read, then the F/W file's part (its version, or why there is none).
struct VersionQuery {
    bool chipRead = false;
    ChipInfo chip;
    std::wstring errorLine;  // QueryErrorLine when the chip was not read
    bool fwFileGiven = false;
    FwImageInfo fwImage;
    std::wstring fwFileStatus;  // reader's message or the check's text
};
std::wstring VersionReport(const VersionQuery& q);

}  // namespace sorv
