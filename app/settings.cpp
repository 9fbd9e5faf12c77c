/*
 * Reads the start-up choices from an INI file into Settings and passes the erase time and the time
 * stamp switch to the engine. LoadSettings finds the program and the platform's reader,
 * LoadSettingsFor derives the folder and file name, and LoadSettingsFile does the reading through
 * a KeyReader. The section is looked for before anything is stored, so a failed load leaves the
 * defaults as they were.
 */
#include "app/settings.h"

#include <cwchar>
#include <cwctype>
#include <vector>

#include "engine/isp_engine.h"
#include "platform/path.h"
#include "platform/profile_reader.h"

namespace sorv {
namespace {

constexpr wchar_t kGeneralFailure[] = L"General file access failure.\r\n";
constexpr wchar_t kMissingOrCorrupt[] =
    L"Please ensure that \"config.ini\" is present and is not corrupted.\r\n";

constexpr uint32_t kSectionNamesBuffer = 4096;
constexpr uint32_t kTextBuffer = 512;
// The default handed to the reader for a missing key, so a value that reads as -1 counts as
// missing too.
constexpr int32_t kAbsent = -1;
// Erase times up to and including this one are ignored: 100 leaves the engine's own value, 101 is
// passed on.
constexpr uint32_t kIgnoredEraseTimeMs = 100;

// The vendor keys, in reading order: a later present key overrides an
// earlier one. "DeviceID" is the old name of "IntelDeviceId" and is read only
// in its absence.
struct VendorKey {
    const wchar_t* key;
    const wchar_t* fallbackKey;
    GfxVendor vendor;
};
constexpr VendorKey kVendorKeys[] = {
    {L"IntelDeviceId", L"DeviceID", GFX_INTEL},
    {L"NvidiaDeviceId", nullptr, GFX_NVIDIA},
    {L"AmdDeviceId", nullptr, GFX_AMD},
};

bool SameTextNoCase(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b) {
        if (towlower(static_cast<wint_t>(*a)) != towlower(static_cast<wint_t>(*b))) return false;
    }
    // True only when both texts end together, so a mere prefix such as "Firmware" does not match
    // "Firmware Update".
    return *a == *b;
}

bool HasSettingsSection(ProfileReader& reader, const std::wstring& iniPath) {
    std::vector<wchar_t> names(kSectionNamesBuffer, L'\0');
    const uint32_t n = reader.SectionNames(iniPath, names.data(), kSectionNamesBuffer);
    if (n <= 2 || names[0] == L'\0') return false;
    // The names lie one after another, each with its own terminator, and an empty name ends the
    // list. "Firmware Update" has 15 characters, so the next name starts 16 further on.
    for (const wchar_t* name = names.data(); *name; name += wcslen(name) + 1) {
        if (SameTextNoCase(name, kSettingsSection)) return true;
    }
    return false;
}

// Keeps references to the reader and the path, so both must outlive it.
class KeyReader {
  public:
    KeyReader(ProfileReader& reader, const std::wstring& iniPath)
        : reader_(reader), iniPath_(iniPath) {}

    int32_t Int(const wchar_t* key) {
        return reader_.Int(iniPath_, kSettingsSection, key, kAbsent);
    }
    std::wstring Text(const wchar_t* key) {
        return reader_.String(iniPath_, kSettingsSection, key, L"", kTextBuffer);
    }
    // A flag can only be switched off, by a value of 0.
    void SwitchOff(const wchar_t* key, bool& flag) { flag = flag && Int(key) != 0; }
    // A key of this tool's own, 0 or 1: any other value is said, never taken
    // for either (the first such key is the one said).
    void OwnSwitch(const wchar_t* key, const wchar_t* meaning, bool& on,
                   std::wstring& notUnderstood) {
        const std::wstring value = Text(key);
        // Decided before the value is judged, so LinkCheck=yes leaves the switch off and also sets
        // the message.
        on = value == L"1";
        if (value.empty() || value == L"0" || on || !notUnderstood.empty()) return;
        notUnderstood = std::wstring(key) + L"=" + value + L" is not understood: write " + key +
                        L"=1 to " + meaning + L", or " + key + L"=0 (or no " + key + L") not to";
    }

  private:
    ProfileReader& reader_;
    const std::wstring& iniPath_;
};

}  // namespace

std::wstring ResolveSettingPath(const std::wstring& programFolder, const std::wstring& value) {
    if (value.find(L':') != std::wstring::npos) return value;
#ifdef _WIN32
    // Joined without a separator, so programFolder must already end with one.
    return programFolder + value;
#else
    std::wstring path = value;
    for (wchar_t& c : path) {
        if (c == L'\\') c = L'/';
    }
    return path.starts_with(L'/') ? path : programFolder + path;
#endif
}

bool LoadSettingsFile(const std::wstring& iniPath, const std::wstring& programFolder,
                      ProfileReader& reader, Settings& settings, IspEngine& engine,
                      std::wstring& message) {
    if (!HasSettingsSection(reader, iniPath)) {
        message = kMissingOrCorrupt;
        return false;
    }
    KeyReader keys(reader, iniPath);

    // Vendor and port are replaced together. With both NvidiaDeviceId=1 and AmdDeviceId=2 present,
    // the result is GFX_AMD with port 2. A value of 0 counts as present: it picks the vendor and
    // leaves the port open.
    for (const VendorKey& vk : kVendorKeys) {
        int32_t value = keys.Int(vk.key);
        if (value == kAbsent && vk.fallbackKey != nullptr) value = keys.Int(vk.fallbackKey);
        if (value == kAbsent) continue;
        settings.vendor = vk.vendor;
        // Keeps the low 16 bits: 65537 becomes port 1.
        settings.portSetting = static_cast<uint16_t>(value & 0xFFFF);
    }

    if (const int32_t keep = keys.Int(L"NotDeleteLogFile"); keep != kAbsent) {
        // A present key decides either way: 1 keeps the log, any other number does not.
        settings.keepLogFile = keep == 1;
    }
    if (const int32_t erase = keys.Int(L"FlashEraseTime"); erase != kAbsent) {
        if (static_cast<uint32_t>(erase) > kIgnoredEraseTimeMs) {
            engine.SetFlashEraseTime(static_cast<uint32_t>(erase));
        }
    }
    if (const std::wstring path = keys.Text(L"DriverFilePath"); !path.empty()) {
        settings.driverFilePath = ResolveSettingPath(programFolder, path);
    }
    if (const std::wstring path = keys.Text(L"FWFilePath"); !path.empty()) {
        settings.fwFilePath = ResolveSettingPath(programFolder, path);
    }
    keys.SwitchOff(L"DrvFileReadOnly", settings.drvFileReadOnly);
    keys.SwitchOff(L"FwFileReadOnly", settings.fwFileReadOnly);
    keys.SwitchOff(L"PrintTimeStamp", engine.printTimeStamp);
    keys.SwitchOff(L"OneStepProgramming", settings.oneStepProgramming);
    settings.simulatedChip = keys.Text(L"SimulatedChip");
    keys.OwnSwitch(L"LinkCheck", L"check each chip's link before updating it", settings.linkCheck,
                   settings.notUnderstood);
    keys.OwnSwitch(L"RequireSignedPackage", L"take only a signed firmware package",
                   settings.requireSignedPackage, settings.notUnderstood);
    return true;
}

bool LoadSettingsFor(const std::optional<std::wstring>& exePath, ProfileReader& reader,
                     Settings& settings, IspEngine& engine, std::wstring& message) {
    // An unknown program path and a path without a folder part end in the same failure, before any
    // file is looked for.
    const std::wstring programFolder = exePath ? FolderOf(*exePath) : std::wstring();
    if (programFolder.empty()) {
        message = kGeneralFailure;
        return false;
    }
    return LoadSettingsFile(programFolder + kSettingsFileName, programFolder, reader, settings,
                            engine, message);
}

bool LoadSettings(Settings& settings, IspEngine& engine, std::wstring& message) {
    return LoadSettingsFor(ExecutablePath(), PlatformProfileReader(), settings, engine, message);
}

}  // namespace sorv
