#include "tests/standins/standin_setup.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/utf8.h"

namespace sorv::standin {

std::optional<simknobs::SimSetup> ReadSetup(const char* library) {
    std::wstring value(32768, L'\0');
    const DWORD n =
        GetEnvironmentVariableW(kSetupVariable, value.data(), static_cast<DWORD>(value.size()));
    value.resize(n < value.size() ? n : 0);
    simknobs::SimSetup setup;
    std::string error;
    if (!simknobs::ParseSimKnobs(ToUtf8(value), setup, error)) {
        std::fprintf(stderr, "%s stand-in: SORV_STANDIN_SIM: %s\n", library, error.c_str());
        return std::nullopt;
    }
    // The chip model lives in this library and the program waits on the real
    // clock: a virtual one would never move.
    if (setup.virtualClock) {
        std::fprintf(stderr, "%s stand-in: SORV_STANDIN_SIM: clock=virtual is not possible here\n",
                     library);
        return std::nullopt;
    }
    return setup;
}

void PinThisLibrary() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&PinThisLibrary), &self);
}

}  // namespace sorv::standin
