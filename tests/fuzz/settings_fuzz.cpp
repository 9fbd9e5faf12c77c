// Fuzzes the settings reader with arbitrary Config.ini contents: the INI
// parser, every key the program reads, and the simulator setting's knobs.
#include <cstdlib>
#include <string>

#include "app/settings.h"
#include "engine/isp_engine.h"
#include "platform/ini_document.h"
#include "platform/profile_reader.h"
#include "platform/utf8.h"
#include "simknobs/sim_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sorv;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const IniDocument doc = IniDocument::Parse(bytes);
    for (const auto& section : doc.Sections()) {
        for (const auto& key : section.keys) {
            // A key is found under its own names, in the first section of
            // that name: the same key but for case.
            const IniDocument::Key* found = doc.Find(section.name, key.name);
            if (found != nullptr && found->name.size() != key.name.size()) std::abort();
        }
    }
    const auto reader = ProfileSnapshot(bytes);
    wchar_t names[64];
    if (reader->SectionNames(L"Config.ini", names, 64) > 64) std::abort();
    Settings settings;
    IspEngine engine;
    std::wstring message;
    if (LoadSettingsFile(L"Config.ini", L"/fuzz", *reader, settings, engine, message) &&
        !settings.simulatedChip.empty()) {
        simknobs::SimSetup setup;
        std::string error;
        simknobs::ParseSimKnobs(ToUtf8(settings.simulatedChip), setup, error);
    }
    return 0;
}
