#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "images/package_keys.h"
#include "images/package_manifest.h"
#include "images/package_minisign.h"
#include "images/package_zip.h"

namespace sorv {

// A firmware package read whole in memory: nothing is unpacked to disk.

enum class SignatureState { Unsigned, Untrusted, Invalid, Trusted };

struct SignatureVerdict {
    SignatureState state = SignatureState::Unsigned;
    std::string keyId;  // "unsigned" for none
    std::string keyFile;
    std::string trustedComment;
    std::string text;  // the verdict in a few words
};

struct Package {
    Manifest manifest;
    std::vector<uint8_t> manifestBytes;
    bool signedPackage = false;
    MinisignSignature signature;
    std::vector<ZipMember> files;  // the manifest's files, in its order
    std::string sha256;            // of the whole package file

    const std::vector<uint8_t>* Bytes(const char* role) const;
};

// Everything but the trust: the zip, the manifest, every member's size and
// SHA-256 against it, SHA256SUMS, the images' own checks and the F/W BIN's
// version against the manifest's. False with the reason.
bool ReadPackage(std::span<const uint8_t> file, Package& package, std::string& problem);

// The signature against the trusted keys.
SignatureVerdict CheckTrust(const Package& package, const TrustedKeys& keys);

// The package's line for history, JSON and events.
struct PackageRecord {
    std::string name;
    std::string version;
    std::string sha256;
    std::string keyId;  // or "unsigned"
};
PackageRecord RecordOf(const Package& package, const SignatureVerdict& verdict);

}  // namespace sorv
