#pragma once

namespace sorv::cli {

// The command line's exit status: 0 only when the verb fully succeeded.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRunFailed = 1;    // the programming run ended in failure
inline constexpr int kExitUsage = 2;        // bad option, knob, or settings file
inline constexpr int kExitNoChip = 3;       // no backend, port or readable chip, or a poor link
inline constexpr int kExitBadImage = 4;     // an image file unreadable or rejected
inline constexpr int kExitFile = 5;         // an output file could not be written or is refused
inline constexpr int kExitBusy = 6;         // the port or the log file is in use by another run
inline constexpr int kExitNotVerified = 7;  // validated, but the chip then runs another F/W
// 130 and 143: a run stopped by SIGINT, or by SIGTERM or SIGHUP (stop_signals.h).

}  // namespace sorv::cli
