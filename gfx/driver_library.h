#pragma once

#include <string>

namespace sorv {

// A vendor's driver library whose functions are found by name: the vendor's
// DLL, or an emulation of it.
class DriverLibrary {
  public:
    virtual ~DriverLibrary() = default;
    // Loads the library (a loaded one stays as it is); false when absent.
    virtual bool Load() = 0;
    // A function by its exported name; null when the library lacks it.
    virtual void* Resolve(const char* name) = 0;
    // Lets the library go, once per Load.
    virtual void Unload() = 0;
};

// What a Windows vendor's library is anywhere else.
class AbsentLibrary final : public DriverLibrary {
  public:
    bool Load() override { return false; }
    void* Resolve(const char*) override { return nullptr; }
    void Unload() override {}
};

// A name from a driver's fixed-size text field, which need not end
// in a NUL: at most `max` bytes, each taken as one character.
inline std::wstring WidenFixed(const char* text, size_t max) {
    std::wstring out;
    for (size_t i = 0; i < max && text[i] != '\0'; ++i)
        out += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return out;
}

}  // namespace sorv
