#pragma once

#include <string>

namespace sorv {

#ifndef _WIN32
// The tool's folder under one of the user's XDG base folders: $VARIABLE/sorvisp/,
// or $HOME/<homeRelative>/sorvisp/ when the variable is unset or relative (the
// XDG rule); empty when neither is known. Ends with the separator.
std::wstring XdgToolFolder(const char* variable, const wchar_t* homeRelative);
// Settings: $XDG_CONFIG_HOME/sorvisp/ (~/.config/sorvisp/).
std::wstring UserConfigFolder();
// Logs: $XDG_STATE_HOME/sorvisp/ (~/.local/state/sorvisp/).
std::wstring UserStateFolder();
// The history: $XDG_DATA_HOME/sorvisp/ (~/.local/share/sorvisp/).
std::wstring UserDataFolder();
// The settings every user of the machine shares.
inline constexpr wchar_t kSystemConfigFolder[] = L"/etc/sorvisp/";
#endif

}  // namespace sorv
