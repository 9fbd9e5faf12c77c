#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gfx/gfx_lib.h"

namespace sorv {

class IspEngine;
class ProfileReader;

inline constexpr wchar_t kSettingsFileName[] = L"Config.ini";
inline constexpr wchar_t kSettingsSection[] = L"Firmware Update";

// What the user can choose without the dialog; read once at start-up.
struct Settings {
    GfxVendor vendor = GFX_AUTO;
    uint16_t portSetting = 0;  // 0 = any port
    bool keepLogFile = false;
    std::wstring driverFilePath;
    std::wstring fwFilePath;
    bool drvFileReadOnly = true;
    bool fwFileReadOnly = true;
    bool oneStepProgramming = true;
    // The dialog's simulated chip, in --sim syntax; empty for real hardware.
    std::wstring simulatedChip;
    // The command line's update checks each chip's link first (LinkCheck=1).
    bool linkCheck = false;
    // A key of this tool's own whose value was not understood: what to say
    // (the key, its value, what to write instead); empty when all were.
    std::wstring notUnderstood;
    // The command line's update takes only a signed package, never loose
    // image files (RequireSignedPackage=1).
    bool requireSignedPackage = false;
};

// Reads Config.ini beside the program into settings and hands the engine its
// two values. On false, message holds the text to show and nothing changed.
bool LoadSettings(Settings& settings, IspEngine& engine, std::wstring& message);

// The same, for a program at exePath (nothing when its path is unknown) and
// with a given INI reader.
bool LoadSettingsFor(const std::optional<std::wstring>& exePath, ProfileReader& reader,
                     Settings& settings, IspEngine& engine, std::wstring& message);

// The same, for a settings file given by path; relative file paths in it are
// taken relative to programFolder.
bool LoadSettingsFile(const std::wstring& iniPath, const std::wstring& programFolder,
                      ProfileReader& reader, Settings& settings, IspEngine& engine,
                      std::wstring& message);

// A value with a colon is a full path and stays; any other is taken relative
// to the program's folder. Outside Windows a value beginning with '/' is a
// full path too, and backslashes are read as folder separators.
std::wstring ResolveSettingPath(const std::wstring& programFolder, const std::wstring& value);

}  // namespace sorv
