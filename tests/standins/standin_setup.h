#pragma once

#include <optional>

#include "simknobs/sim_options.h"

namespace sorv::standin {

// The variable that describes the chip and topology behind every stand-in
// vendor library, in --sim syntax.
inline constexpr wchar_t kSetupVariable[] = L"SORV_STANDIN_SIM";

// The setup read from the environment; nullopt, with the reason on standard
// error, when it cannot be used. `library` names the stand-in in that message.
std::optional<simknobs::SimSetup> ReadSetup(const char* library);

// Keeps the calling library loaded until the process ends: a driver's chip
// state outlives the program's loads and unloads, and so does ours.
void PinThisLibrary();

}  // namespace sorv::standin
