/*
 * Gathers what Windows says about its graphics drivers as a JSON report, and turns that report
 * into one likely cause or a readable text. PlatformFacts looks for the vendor libraries in the
 * system folder, the Intel COM server in the registry and the display adapters, without loading
 * any library. LikelyCause combines those facts with the backends' scan results, while
 * PlatformText needs the report alone. Both index keys directly, so PlatformFacts must always set
 * them.
 */
#include <windows.h>

#include <fmt/format.h>

#include "cli/diagnose/diagnose_facts.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

// The libraries the backends load, from the system folder only.
constexpr const wchar_t* kLibraries[] = {L"nvapi64.dll", L"atiadlxx.dll", L"ControlLib.dll"};
// Looked up under HKEY_CLASSES_ROOT; the key being there is taken as the server being registered.
constexpr wchar_t kIntelServer[] = L"Igfxext.CUIExternal\\CLSID";
constexpr char kNoAnswer[] =
    "the converter did not answer on any port that was scanned: check its power and cable, or "
    "try --probe ddc";

// GetSystemDirectoryW returns the length without the terminator, 0 on failure, or the size needed
// when the buffer is too small. The last is not a length of valid text, hence the upper bound.
// Failure gives an empty string.
std::wstring SystemFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : L"";
}

// Reads the version resource without loading the library. Any failed step gives an empty string.
std::string FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return "";
    std::vector<uint8_t> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return "";
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // The root block holds the fixed version numbers. info points into data, so it is valid only
    // as long as that buffer lives.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
        info == nullptr)
        return "";
    return fmt::format("{}.{}.{}.{}", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                       HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
}

}  // namespace

Report OsFacts() {
    // The version as the system reports it, without the compatibility shims.
    OSVERSIONINFOW v{};
    // The size must be set before the call; the system uses it to tell which structure it was
    // given.
    v.dwOSVersionInfoSize = sizeof v;
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // ntdll is already mapped into every process, so its handle is only looked up and must not be
    // freed.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll != nullptr ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
                                            GetProcAddress(ntdll, "RtlGetVersion")))
                                      : nullptr;
    // If the function is not found, v keeps its zeros and the report reads release "0.0", "build
    // 0".
    if (get != nullptr) get(&v);
    // The machine field follows this program's own pointer size: a 32-bit build says x86 on 64-bit
    // Windows too.
    return {{"name", "Windows"},
            {"release", fmt::format("{}.{}", v.dwMajorVersion, v.dwMinorVersion)},
            {"version", fmt::format("build {}", v.dwBuildNumber)},
            {"machine", sizeof(void*) == 8 ? "x64" : "x86"}};
}

Report PlatformFacts(Context&) {
    Report facts{{"kind", "windows"}};
    const std::wstring folder = SystemFolder();
    facts["systemFolder"] = ToUtf8(folder);
    Report libraries = Report::array();
    for (const wchar_t* name : kLibraries) {
        const std::wstring path = folder + L"\\" + name;
        const bool present = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        Report lib{{"path", ToUtf8(path)}, {"present", present}};
        // The version key is present only for a library that exists.
        if (present) lib["version"] = FileVersion(path);
        libraries.push_back(lib);
    }
    facts["libraries"] = libraries;
    HKEY key = nullptr;
    const bool registered =
        RegOpenKeyExW(HKEY_CLASSES_ROOT, kIntelServer, 0, KEY_READ, &key) == ERROR_SUCCESS;
    // The key stays null unless the open succeeded, so only an opened key is closed.
    if (key != nullptr) RegCloseKey(key);
    facts["intelComServer"] = registered;
    Report adapters = Report::array();
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
        adapters.push_back({{"name", ToUtf8(device.DeviceName)},
                            {"description", ToUtf8(device.DeviceString)},
                            {"driverKey", ToUtf8(device.DeviceKey)},
                            {"active", (device.StateFlags & DISPLAY_DEVICE_ACTIVE) != 0}});
        // Cleared for the next adapter so that no text carries over, which also wipes cb; it has
        // to be set again before each call.
        device = DISPLAY_DEVICEW{};
        device.cb = sizeof device;
    }
    facts["adapters"] = adapters;
    return facts;
}

// Any port found means nothing to explain and gives an empty string. Otherwise the causes go from
// no driver installed, to none that started, to a converter that did not answer.
std::string LikelyCause(const Report& platform, const std::vector<BackendScan>& scans) {
    bool anyStarted = false;
    bool vendorScanned = false;
    std::wstring firstError;
    for (const BackendScan& s : scans) {
        if (!s.ports.empty()) return "";
        // A scan of the simulator alone says nothing about drivers, so it leads to the general
        // answer.
        vendorScanned = vendorScanned || s.selector != GFX_SIMULATOR;
        anyStarted = anyStarted || s.started;
        // Keeps the first error text that is not empty; later failures do not replace it.
        if (!s.started && firstError.empty()) firstError = s.error;
    }
    if (!vendorScanned) return kNoAnswer;
    // One vendor library or the COM server is enough to rule out a missing driver.
    bool anyLibrary = platform["intelComServer"].get<bool>();
    for (const Report& lib : platform["libraries"])
        anyLibrary = anyLibrary || lib["present"].get<bool>();
    if (!anyLibrary) {
        return fmt::format(
            "no NVIDIA, AMD or Intel graphics library in {} and no Intel COM server: install the "
            "graphics card's driver from its maker",
            platform["systemFolder"].get<std::string>());
    }
    if (!anyStarted) return fmt::format("no graphics library started: {}", ToUtf8(firstError));
    return kNoAnswer;
}

std::string PlatformText(const Report& p) {
    std::string out = "Windows graphics:\n";
    for (const Report& lib : p["libraries"]) {
        out += fmt::format(
            "  {}: {}\n", lib["path"].get<std::string>(),
            lib["present"].get<bool>()
                ? fmt::format("present, version {}", lib.value("version", std::string("unknown")))
                : std::string("absent"));
    }
    out += fmt::format("  Intel COM server: {}\n",
                       p["intelComServer"].get<bool>() ? "registered" : "not registered");
    for (const Report& a : p["adapters"]) {
        out += fmt::format("  {}: {}{}\n", a["name"].get<std::string>(),
                           a["description"].get<std::string>(),
                           a["active"].get<bool>() ? " (active)" : "");
    }
    return out;
}

}  // namespace sorv::cli
