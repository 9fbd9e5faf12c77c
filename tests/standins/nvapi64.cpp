// Stand-in for NVIDIA's nvapi64.dll, a test fixture: the emulated driver and
// the chip model behind it, reached through the same query function.
#include <memory>

#include "platform/clock.h"
#include "tests/standins/standin_setup.h"

namespace {

using namespace sorv;

nvapi::EmulatedLibrary* Emulation() {
    static const std::unique_ptr<nvapi::EmulatedLibrary> library = [] {
        std::unique_ptr<nvapi::EmulatedLibrary> made;
        if (const auto setup = standin::ReadSetup("nvapi64.dll")) {
            made = std::make_unique<nvapi::EmulatedLibrary>(
                RealClock(), setup->nvTopology, setup->nvFaults, setup->config, setup->faults);
            made->Load();
        }
        standin::PinThisLibrary();
        return made;
    }();
    return library.get();
}

}  // namespace

extern "C" void* nvapi_QueryInterface(uint32_t id) {
    nvapi::EmulatedLibrary* library = Emulation();
    return library != nullptr ? library->Query()(id) : nullptr;
}
