#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sorv {

// The private-profile (INI) reader: the Win32 one in the Windows build, our
// own elsewhere. Both follow the same rules, and the same tests run on both.
class ProfileReader {
  public:
    virtual ~ProfileReader() = default;
    // Section names, each followed by a NUL, the list closed by one more NUL.
    // Returns the characters stored without that last NUL; a buffer too small
    // for the list returns size - 2, as the platform reader does.
    virtual uint32_t SectionNames(const std::wstring& file, wchar_t* buffer, uint32_t size) = 0;
    // The key's integer, or def when the key is missing or empty.
    virtual int32_t Int(const std::wstring& file, const std::wstring& section,
                        const std::wstring& key, int32_t def) = 0;
    // The key's text, cut to size - 1 characters; an absent key reads as def.
    virtual std::wstring String(const std::wstring& file, const std::wstring& section,
                                const std::wstring& key, const std::wstring& def,
                                uint32_t size) = 0;
};

// Larger settings files are not read: no real one comes near.
inline constexpr uint64_t kMaxProfileFileSize = 1 << 20;

// Our own reader over the bytes of one file read once; the file names it is
// asked about are not looked at.
std::unique_ptr<ProfileReader> ProfileSnapshot(std::string bytes);

// The reader the program uses on this platform.
ProfileReader& PlatformProfileReader();
// Our own reader, on every platform (so its rules can be checked against the
// Win32 reader under Wine).
ProfileReader& PortableProfileReader();

}  // namespace sorv
