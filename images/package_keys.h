#pragma once

#include <string>
#include <vector>

#include "images/package_minisign.h"

namespace sorv {

// The public keys a package's signature is checked against: minisign .pub
// files in the keys folders beside the settings. A key that any user could
// write, or one in a folder any user could write to, is no trusted key.

struct TrustedKey {
    MinisignPublicKey key;
    std::wstring file;
};

struct TrustedKeys {
    std::vector<std::wstring> folders;  // looked in, in order
    std::vector<TrustedKey> keys;
    // Keys and folders left out, each with why ("... any user can write it").
    std::vector<std::string> refused;

    const TrustedKey* Find(const MinisignKeyId& id) const;
};

// Linux: /etc/sorvisp/keys/, then $XDG_CONFIG_HOME/sorvisp/keys/
// (~/.config/sorvisp/keys/); Windows: keys\ beside the program, then
// %ProgramData%\SorvISP\keys\.
std::vector<std::wstring> DefaultKeyFolders();
// The keys of the folders given (empty: the default ones); a missing folder
// holds none.
TrustedKeys LoadTrustedKeys(const std::vector<std::wstring>& folders);

// Why any user could change what the path holds (empty when none can): it,
// or for a folder what it lists, is writable by every user; on Linux a
// folder above it that is world-writable without the sticky bit counts too.
std::string WritableByAnyone(const std::wstring& path, bool folder);

}  // namespace sorv
