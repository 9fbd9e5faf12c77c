/*
 * Finds the public keys that package signatures may be checked with, and leaves out those that
 * others could have planted or altered. Loading walks the given or default folders in order, tests
 * each folder's permissions, then each .pub file's, and parses a key once both have passed.
 * Whatever is left out is recorded with its reason, and the loading goes on. The permission test
 * reads the access list on Windows, and mode bits, owner and the folders above on other systems.
 */
#include "images/package_keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/path.h"
#ifdef _WIN32
#include <aclapi.h>
#include <shlobj.h>
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/user_folders.h"
#endif

namespace sorv {
namespace {

constexpr size_t kMaxKeys = 64;
constexpr uint64_t kMaxKeyFileBytes = 4096;

#ifdef _WIN32
// The groups every user of the machine is in.
constexpr WELL_KNOWN_SID_TYPE kEveryone[] = {WinWorldSid, WinAuthenticatedUserSid,
                                             WinBuiltinUsersSid, WinInteractiveSid};

// Returns the reason as text, or an empty string when no allowing entry gives one of the kEveryone
// groups a right that changes the object.
std::string WindowsWritable(const std::wstring& path, bool folder) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return "its permissions cannot be read";
    std::string why;
    // A null list grants everyone full access, unlike a list with no entries, which grants nothing
    // and passes the loop below.
    if (dacl == nullptr) why = "it has no access list: every user can write it";
    // WRITE_DAC and WRITE_OWNER count as writing because their holder can grant himself the rest.
    const DWORD writeRights = (folder ? FILE_ADD_FILE | FILE_DELETE_CHILD : FILE_WRITE_DATA) |
                              FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE |
                              GENERIC_ALL;
    for (DWORD i = 0; why.empty() && dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        // An inherit-only entry applies to what is created inside the folder, not to the folder
        // itself.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & writeRights) == 0) continue;
        // The SID lies inside the entry itself, starting at this field.
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        for (const WELL_KNOWN_SID_TYPE group : kEveryone) {
            if (IsWellKnownSid(sid, group)) {
                why = "every user can write it";
                break;
            }
        }
    }
    // The list points into this descriptor, so it can be freed only after the loop.
    LocalFree(sd);
    return why;
}
#else
// A folder above that anyone may rename entries in could swap what it holds.
std::string OpenFolderAbove(std::filesystem::path up) {
    // The parent of the root is the root itself, so the walk ends there; a relative path ends when
    // it runs empty.
    for (int depth = 0; depth < 64 && !up.empty(); ++depth) {
        struct stat parent {};
        // With the sticky bit, users can rename or delete just their own entries: mode 1777, as
        // /tmp has, passes, while 0777 is reported.
        if (stat(up.c_str(), &parent) == 0 && (parent.st_mode & S_IWOTH) &&
            !(parent.st_mode & S_ISVTX))
            return fmt::format("every user can write the folder '{}' above it", up.string());
        if (up == up.root_path()) break;
        up = up.parent_path();
    }
    return "";
}

std::string PosixWritable(const std::wstring& path, bool folder) {
    struct stat st {};
    const std::string native = NativePathBytes(path);
    if (stat(native.c_str(), &st) != 0) return "it cannot be looked at";
    if (st.st_mode & S_IWOTH) return "every user can write it";
    if (!folder && !S_ISREG(st.st_mode)) return "it is not a plain file";
    // As ssh's StrictModes: only root or the user running us may own it.
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        // An owner without an account entry gives null, and the message then shows the number.
        const passwd* owner = getpwuid(st.st_uid);
        return fmt::format(
            "it is owned by {}, not by root or by the user running sorvisp",
            owner ? fmt::format("'{}'", owner->pw_name) : fmt::format("user id {}", st.st_uid));
    }
    // Both the folders above the path as given and those above what a link
    // in it leads to: either could be swapped under us.
    if (std::string why = OpenFolderAbove(FsPath(path).lexically_normal().parent_path());
        !why.empty())
        return why;
    // With a null buffer realpath allocates the result, which is copied into a path before it is
    // freed.
    char* real = realpath(native.c_str(), nullptr);
    if (real == nullptr) return "it cannot be looked at";
    const std::filesystem::path resolved(real);
    free(real);
    return OpenFolderAbove(resolved.parent_path());
}
#endif

}  // namespace

const TrustedKey* TrustedKeys::Find(const MinisignKeyId& id) const {
    // The first match wins, so a key from an earlier folder hides one with the same id in a later
    // folder. The pointer goes into the vector and lasts as long as that is unchanged.
    for (const TrustedKey& k : keys) {
        if (k.key.id == id) return &k;
    }
    return nullptr;
}

std::string WritableByAnyone(const std::wstring& path, bool folder) {
#ifdef _WIN32
    return WindowsWritable(path, folder);
#else
    return PosixWritable(path, folder);
#endif
}

std::vector<std::wstring> DefaultKeyFolders() {
    std::vector<std::wstring> folders;
#ifdef _WIN32
    if (const auto exe = ExecutablePath()) folders.push_back(FolderOf(*exe) + L"keys\\");
    PWSTR data = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data) == S_OK)
        folders.push_back(std::wstring(data) + L"\\SorvISP\\keys\\");
    // Has to be called whether or not the lookup succeeded; null is accepted.
    CoTaskMemFree(data);
#else
    folders.push_back(std::wstring(kSystemConfigFolder) + L"keys/");
    if (const std::wstring user = UserConfigFolder(); !user.empty())
        folders.push_back(user + L"keys/");
#endif
    return folders;
}

TrustedKeys LoadTrustedKeys(const std::vector<std::wstring>& given) {
    TrustedKeys trusted;
    trusted.folders = given.empty() ? DefaultKeyFolders() : given;
    for (const std::wstring& folder : trusted.folders) {
        if (InspectPath(folder).kind != FileKind::Folder) continue;
        // Tested before the files are listed, because whoever can add files to a folder can add a
        // key of his own, however strict that file's permissions are.
        if (const std::string why = WritableByAnyone(folder, true); !why.empty()) {
            trusted.refused.push_back(
                fmt::format("keys folder '{}' is not trusted: {}", DisplayText(folder), why));
            continue;
        }
        // With ec, a folder that cannot be opened yields no entries instead of throwing.
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder), ec)) {
            if (entry.path().extension() == ".pub") files.push_back(entry.path());
        }
        // The same keys in the same order on every run.
        std::ranges::sort(files);
        for (const auto& f : files) {
#ifdef _WIN32
            const std::wstring file = f.wstring();
#else
            const std::wstring file = PathFromArg(f.string());
#endif
            const std::string shown = DisplayText(file);
            // The count runs across all folders. The loop goes on past the limit so that each key
            // left out is named.
            if (trusted.keys.size() == kMaxKeys) {
                trusted.refused.push_back(
                    fmt::format("key '{}' left out: at most {} keys are read", shown, kMaxKeys));
                continue;
            }
            if (const std::string why = WritableByAnyone(file, false); !why.empty()) {
                trusted.refused.push_back(fmt::format("key '{}' is not trusted: {}", shown, why));
                continue;
            }
            const auto text = ReadWholeFile(file, kMaxKeyFileBytes);
            // This text stands when the read fails, since the parser is then not called.
            std::string problem = "cannot be read";
            TrustedKey key{{}, file};
            if (!text || !ParsePublicKey(*text, key.key, problem)) {
                trusted.refused.push_back(fmt::format("key '{}' {}", shown, problem));
                continue;
            }
            trusted.keys.push_back(std::move(key));
        }
    }
    return trusted;
}

}  // namespace sorv
