#include "platform/user_folders.h"

#include "platform/native_path.h"

namespace sorv {

#ifndef _WIN32
std::wstring XdgToolFolder(const char* variable, const wchar_t* homeRelative) {
    // A relative value is to be ignored, as the XDG base folders say.
    if (const std::wstring base = PathFromEnv(variable); !base.empty() && base.front() == L'/')
        return base + L"/sorvisp/";
    const std::wstring home = PathFromEnv("HOME");
    return home.empty() ? L"" : home + L"/" + homeRelative + L"/sorvisp/";
}

std::wstring UserConfigFolder() {
    return XdgToolFolder("XDG_CONFIG_HOME", L".config");
}

std::wstring UserStateFolder() {
    return XdgToolFolder("XDG_STATE_HOME", L".local/state");
}

std::wstring UserDataFolder() {
    return XdgToolFolder("XDG_DATA_HOME", L".local/share");
}
#endif

}  // namespace sorv
