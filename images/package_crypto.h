#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace sorv {

// The hashes and the Ed25519 signatures of packages, all from libgcrypt.

using Sha256Digest = std::array<uint8_t, 32>;
using Blake2b512Digest = std::array<uint8_t, 64>;
using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Seed = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

Sha256Digest Sha256(std::span<const uint8_t> bytes);
Blake2b512Digest Blake2b512(std::span<const uint8_t> bytes);
// BLAKE2b with a 32-byte output, as minisign checks its secret key files.
Sha256Digest Blake2b256(std::span<const uint8_t> bytes);
std::string HexOf(std::span<const uint8_t> bytes);  // lower case

bool Ed25519Verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                   const Ed25519Signature& signature);
// False with libgcrypt's reason when it cannot sign.
bool Ed25519Sign(const Ed25519Seed& seed, std::span<const uint8_t> message,
                 Ed25519Signature& signature, std::string& problem);

}  // namespace sorv
