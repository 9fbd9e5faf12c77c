#pragma once

namespace sorv {

// The command line's name as its user types it. On Windows it sits beside
// SorvISP.exe, and names there ignore case: "sorvisp" starts the dialog.
#ifdef _WIN32
inline constexpr char kCliName[] = "sorvisp-cli";
#else
inline constexpr char kCliName[] = "sorvisp";
#endif

}  // namespace sorv
