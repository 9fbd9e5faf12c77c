#pragma once

#include "gfx/driver_library.h"

namespace sorv {

// A driver's DLL from Windows' system folder only, never from the current or
// the program's folder (Windows only).
class SystemFolderLibrary final : public DriverLibrary {
  public:
    explicit SystemFolderLibrary(const wchar_t* name) : name_(name) {}
    bool Load() override;
    void* Resolve(const char* name) override;
    void Unload() override;

  private:
    const wchar_t* name_;
    void* module_ = nullptr;
};

}  // namespace sorv
