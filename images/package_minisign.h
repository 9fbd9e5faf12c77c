#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "images/package_crypto.h"

namespace sorv {

// minisign's files: a public key, a signature (its "ED" form signs the
// BLAKE2b-512 of the file, the legacy "Ed" form the file itself; both carry a
// trusted comment signed with the signature) and an unencrypted secret key.

using MinisignKeyId = std::array<uint8_t, 8>;
// As minisign prints it: 16 upper-case hex digits.
std::string KeyIdText(const MinisignKeyId& id);

struct MinisignPublicKey {
    MinisignKeyId id{};
    Ed25519PublicKey key{};
};
// A public key file's text (or its one base64 line); false with the reason.
bool ParsePublicKey(const std::string& text, MinisignPublicKey& key, std::string& problem);

struct MinisignSignature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    MinisignKeyId keyId{};
    Ed25519Signature signature{};
    std::string trustedComment;
    Ed25519Signature globalSignature{};
};
bool ParseSignature(const std::string& text, MinisignSignature& sig, std::string& problem);

// Empty when the signature is the key's over the message, with its trusted
// comment; else what is wrong.
std::string CheckSignature(const MinisignSignature& sig, const MinisignPublicKey& key,
                           std::span<const uint8_t> message);

struct MinisignSecretKey {
    MinisignKeyId id{};
    Ed25519Seed seed{};
    Ed25519PublicKey key{};
};
// An unencrypted secret key file (minisign -G -W); one with a password is
// refused with what to do instead.
bool ParseSecretKey(const std::string& text, MinisignSecretKey& key, std::string& problem);

// The signature file's text, prehashed, as `minisign -S` writes it.
bool SignMessage(const MinisignSecretKey& key, std::span<const uint8_t> message,
                 const std::string& trustedComment, std::string& signatureText,
                 std::string& problem);

}  // namespace sorv
