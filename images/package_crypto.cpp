/*
 * Hashes bytes and makes and checks Ed25519 signatures, handing all the arithmetic to libgcrypt.
 * The hash functions share one template, and it, signing and verifying each run the library's
 * one-time setup first, so callers need no start-up call of their own. Signing and verifying wrap
 * raw bytes in S-expressions, libgcrypt's own nested lists; signing then takes the two halves of
 * the result back out into a flat 64-byte array.
 */
#include "images/package_crypto.h"

#include <fmt/format.h>
#include <gcrypt.h>

#include <cstring>
#include <mutex>

namespace sorv {
namespace {

// libgcrypt wants to be told once that the program is done setting it up.
// No secure memory: the only secret is a signing key, held briefly by
// `package sign`, never by a run.
void Ready() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until it is done. The version check must
    // come first, since it initializes the library, and the finished mark last.
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

// N must be the digest length of algo: the library writes that many bytes whatever the array
// holds.
template <size_t N>
std::array<uint8_t, N> Digest(int algo, std::span<const uint8_t> bytes) {
    Ready();
    std::array<uint8_t, N> out{};
    gcry_md_hash_buffer(algo, out.data(), bytes.data(), bytes.size());
    return out;
}

// Frees its expression on every return path; one never built stays null, which the release
// accepts.
struct Sexp {
    gcry_sexp_t s = nullptr;
    ~Sexp() { gcry_sexp_release(s); }
};

// A value of the sig-val list, laid out at its fixed width.
bool Part(gcry_sexp_t sig, const char* token, uint8_t* out) {
    Sexp part;
    part.s = gcry_sexp_find_token(sig, token, 0);
    if (part.s == nullptr) return false;
    size_t length = 0;
    const char* data = gcry_sexp_nth_data(part.s, 1, &length);
    // A length over 32 would make 32 - length wrap around and the copy land outside the caller's
    // half.
    if (data == nullptr || length == 0 || length > 32) return false;
    std::memset(out, 0, 32 - length);
    std::memcpy(out + 32 - length, data, length);
    return true;
}

}  // namespace

Sha256Digest Sha256(std::span<const uint8_t> bytes) {
    return Digest<32>(GCRY_MD_SHA256, bytes);
}
Blake2b512Digest Blake2b512(std::span<const uint8_t> bytes) {
    return Digest<64>(GCRY_MD_BLAKE2B_512, bytes);
}
Sha256Digest Blake2b256(std::span<const uint8_t> bytes) {
    return Digest<32>(GCRY_MD_BLAKE2B_256, bytes);
}

std::string HexOf(std::span<const uint8_t> bytes) {
    std::string hex;
    for (const uint8_t b : bytes)
        hex += fmt::format("{:02x}", b);
    return hex;
}

bool Ed25519Verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                   const Ed25519Signature& signature) {
    Ready();
    Sexp pub, sig, data;
    // Each %b takes an int length and then a pointer, hence the casts.
    if (gcry_sexp_build(&pub.s, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(key.size()), key.data()) != 0 ||
        gcry_sexp_build(&sig.s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(),
                        32, signature.data() + 32) != 0 ||
        gcry_sexp_build(&data.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()) != 0) {
        return false;
    }
    // A wrong signature and a library error both come out as false.
    return gcry_pk_verify(sig.s, data.s, pub.s) == 0;
}

bool Ed25519Sign(const Ed25519Seed& seed, std::span<const uint8_t> message,
                 Ed25519Signature& signature, std::string& problem) {
    Ready();
    Sexp key, data, sig;
    gcry_error_t rc =
        gcry_sexp_build(&key.s, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                        static_cast<int>(seed.size()), seed.data());
    if (rc == 0) {
        rc = gcry_sexp_build(&data.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                             static_cast<int>(message.size()), message.data());
    }
    if (rc == 0) rc = gcry_pk_sign(&sig.s, data.s, key.s);
    if (rc != 0) {
        problem = fmt::format("libgcrypt could not sign: {}", gcry_strerror(rc));
        return false;
    }
    // r is a point's encoding and s a little-endian number: both 32 bytes.
    if (!Part(sig.s, "r", signature.data()) || !Part(sig.s, "s", signature.data() + 32)) {
        problem = "libgcrypt gave a signature of an unexpected form";
        return false;
    }
    return true;
}

}  // namespace sorv
