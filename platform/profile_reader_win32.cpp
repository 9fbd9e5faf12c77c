/*
 * Passes each profile query straight to the matching Win32 call, adapting only argument and result
 * types. The reader holds no state, so one static instance is shared.
 */
#include <windows.h>

#include <vector>

#include "platform/profile_reader.h"

namespace sorv {
namespace {

class Win32ProfileReader final : public ProfileReader {
  public:
    uint32_t SectionNames(const std::wstring& file, wchar_t* buffer, uint32_t size) override {
        return GetPrivateProfileSectionNamesW(buffer, size, file.c_str());
    }
    int32_t Int(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                int32_t def) override {
        // The call returns an unsigned value; the cast brings negative numbers back.
        return static_cast<int32_t>(
            GetPrivateProfileIntW(section.c_str(), key.c_str(), def, file.c_str()));
    }
    std::wstring String(const std::wstring& file, const std::wstring& section,
                        const std::wstring& key, const std::wstring& def, uint32_t size) override {
        // The extra element keeps the buffer non-empty even for size 0.
        std::vector<wchar_t> buffer(size + 1, L'\0');
        const DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), def.c_str(),
                                                 buffer.data(), size, file.c_str());
        // n leaves out the terminating NUL.
        return std::wstring(buffer.data(), n);
    }
};

}  // namespace

ProfileReader& PlatformProfileReader() {
    static Win32ProfileReader reader;
    return reader;
}

}  // namespace sorv
