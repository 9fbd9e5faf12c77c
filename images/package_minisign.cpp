/*
 * Reads and writes minisign's text files and checks or makes the Ed25519 signatures in them. Each
 * parser splits its text with Lines, decodes with Base64, tests the length and the algorithm
 * bytes, and only then copies fixed slices into the caller's struct with Take. CheckSignature and
 * SignMessage both deal with two signatures: one over the message or its BLAKE2b-512, and one over
 * that signature followed by the trusted comment, in the layout SignedComment gives. SignMessage
 * needs a key that ParseSecretKey filled.
 */
#include "images/package_minisign.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace sorv {
namespace {

// The space at the end is part of the prefix: a line that stops at the colon does not match.
constexpr char kUntrusted[] = "untrusted comment: ";
constexpr char kTrusted[] = "trusted comment: ";
constexpr size_t kMaxCommentBytes = 1024;
constexpr size_t kMaxFileBytes = 4096;
// The binary layouts: algorithm (2), key id (8), then key or signature.
constexpr size_t kPublicKeyBytes = 2 + 8 + 32;
// 74 bytes, which base64 turns into 100 characters with one '=' at the end.
constexpr size_t kSignatureBytes = 2 + 8 + 64;
// sig alg, kdf alg, checksum alg, salt, opslimit, memlimit, key id, sk, checksum.
constexpr size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
// Offsets into the 158 decoded bytes: the key id is at 54, the secret key at 62 and the checksum
// at 126, running to the end.
constexpr size_t kSecretKdfAt = 2;
constexpr size_t kSecretChecksumAlgAt = 4;
constexpr size_t kSecretIdAt = 6 + 32 + 16;
constexpr size_t kSecretSkAt = kSecretIdAt + 8;
constexpr size_t kSecretChkAt = kSecretSkAt + 64;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gathers six bits a character and emits a byte whenever eight are there. "RWQ=" gives 17, 22, 16
// and so the bytes 'E', 'd'. An empty text decodes to an empty vector, not to a failure, so
// callers must test the size before they index.
std::optional<std::vector<uint8_t>> Base64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    size_t pad = 0;
    for (const char c : text) {
        if (c == '=') {
            ++pad;
            continue;
        }
        // Padding may only end the text: any other character after a '=' refuses it.
        if (pad != 0) return std::nullopt;
        const char* p = std::strchr(kAlphabet, c);
        // strchr also finds the string's own terminator, so a NUL needs its own test or it would
        // count as a 65th digit.
        if (c == '\0' || p == nullptr) return std::nullopt;
        // Bits already emitted stay in acc and are shifted out at the top; the cast to uint8_t
        // below drops those still there.
        acc = acc << 6 | static_cast<uint32_t>(p - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    if ((text.size() % 4) != 0 || pad > 2) return std::nullopt;
    return out;
}

// Three bytes become four characters. Missing bytes at the end count as zero and their characters
// become '=': the single byte 0x45 gives "RQ==".
std::string ToBase64(std::span<const uint8_t> bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = static_cast<uint32_t>(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// The file's lines without their line ends; nothing for a file too large
// or holding a NUL.
std::optional<std::vector<std::string>> Lines(const std::string& text) {
    if (text.size() > kMaxFileBytes || text.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end still counts, while a line end at the very end of the
        // text adds no empty line after it.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// N comes from the destination's type. Nothing is checked here: the caller must know that `from`
// holds at least at + N bytes.
template <size_t N>
void Take(std::array<uint8_t, N>& to, const std::vector<uint8_t>& from, size_t at) {
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), N, to.begin());
}

// What the global signature signs: the 64 signature bytes, then the comment without its prefix or
// line end.
std::vector<uint8_t> SignedComment(const Ed25519Signature& sig, const std::string& comment) {
    std::vector<uint8_t> bytes(sig.begin(), sig.end());
    bytes.insert(bytes.end(), comment.begin(), comment.end());
    return bytes;
}

}  // namespace

// Goes from the last byte to the first, as the id is a little-endian number: the bytes 01 00 00 00
// 00 00 00 00 print as 0000000000000001.
std::string KeyIdText(const MinisignKeyId& id) {
    std::string text;
    for (size_t i = id.size(); i-- > 0;)
        text += fmt::format("{:02X}", id[i]);
    return text;
}

bool ParsePublicKey(const std::string& text, MinisignPublicKey& key, std::string& problem) {
    const auto lines = Lines(text);
    if (!lines) {
        problem = "is not a minisign public key (too large, or not text)";
        return false;
    }
    // The key line: the one after the untrusted comment, or the only one.
    std::string line;
    // With no key line at all `line` stays empty, decodes to no bytes and is refused by the size
    // test below.
    for (const std::string& l : *lines) {
        if (l.starts_with(kUntrusted) || l.empty()) continue;
        if (!line.empty()) {
            problem = "is not a minisign public key (more than one key line)";
            return false;
        }
        line = l;
    }
    const auto bytes = Base64(line);
    if (!bytes || bytes->size() != kPublicKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        problem = "is not a minisign public key (no Ed25519 key line)";
        return false;
    }
    // Bytes 2 to 9 are the id and 10 to 41 the key. The key is written only here, after every
    // check.
    Take(key.id, *bytes, 2);
    Take(key.key, *bytes, 10);
    return true;
}

bool ParseSignature(const std::string& text, MinisignSignature& sig, std::string& problem) {
    const auto lines = Lines(text);
    // Set ahead for the early returns below, replaced where a better reason is known, and cleared
    // on success.
    problem = "is not a minisign signature";
    if (!lines || lines->size() < 4 || !(*lines)[0].starts_with(kUntrusted) ||
        !(*lines)[2].starts_with(kTrusted))
        return false;
    // Empty lines after the fourth are let through; any other text there refuses the file.
    for (size_t k = 4; k < lines->size(); ++k) {
        if (!(*lines)[k].empty()) return false;
    }
    const auto main = Base64((*lines)[1]);
    const auto global = Base64((*lines)[3]);
    // The global signature is 64 bare bytes, with no algorithm or key id before them.
    if (!main || main->size() != kSignatureBytes || !global || global->size() != 64) return false;
    if ((*main)[0] != 'E' || ((*main)[1] != 'D' && (*main)[1] != 'd')) {
        problem = "is a signature of an algorithm minisign does not make";
        return false;
    }
    sig.prehashed = (*main)[1] == 'D';
    Take(sig.keyId, *main, 2);
    Take(sig.signature, *main, 10);
    Take(sig.globalSignature, *global, 0);
    sig.trustedComment = (*lines)[2].substr(std::strlen(kTrusted));
    // By now `sig` is already filled, so a caller may use it only when the result is true.
    if (sig.trustedComment.size() > kMaxCommentBytes) {
        problem = "has a trusted comment longer than 1024 bytes";
        return false;
    }
    problem.clear();
    return true;
}

// The key id is compared first, so that a signature by another key is told apart from a wrong one.
// The id proves nothing by itself: the two verifications after it decide.
std::string CheckSignature(const MinisignSignature& sig, const MinisignPublicKey& key,
                           std::span<const uint8_t> message) {
    if (sig.keyId != key.id) {
        return fmt::format("is by key {}, not {}", KeyIdText(sig.keyId), KeyIdText(key.id));
    }
    const Blake2b512Digest hash = Blake2b512(message);
    const std::span<const uint8_t> signedBytes =
        sig.prehashed ? std::span<const uint8_t>(hash) : message;
    if (!Ed25519Verify(key.key, signedBytes, sig.signature))
        return "does not match the manifest: it signs other bytes, or was altered";
    // Ties the comment to this very signature: a comment taken from another signature file fails,
    // since the signature bytes before it differ.
    if (!Ed25519Verify(key.key, SignedComment(sig.signature, sig.trustedComment),
                       sig.globalSignature))
        return "has a trusted comment that was altered";
    return "";
}

bool ParseSecretKey(const std::string& text, MinisignSecretKey& key, std::string& problem) {
    const auto lines = Lines(text);
    problem = "is not a minisign secret key";
    if (!lines || lines->size() < 2 || !(*lines)[0].starts_with(kUntrusted)) return false;
    const auto bytes = Base64((*lines)[1]);
    if (!bytes || bytes->size() != kSecretKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd' ||
        (*bytes)[kSecretChecksumAlgAt] != 'B' || (*bytes)[kSecretChecksumAlgAt + 1] != '2')
        return false;
    // Tested before the checksum: under a password the key id, key and checksum are stored
    // encrypted, so the checksum could not be compared.
    if ((*bytes)[kSecretKdfAt] != 0 || (*bytes)[kSecretKdfAt + 1] != 0) {
        problem =
            "is protected by a password, which this tool does not take: sign the manifest with "
            "'minisign -S' and give the signature with --signature, or make a key with "
            "'minisign -G -W'";
        return false;
    }
    // The checksum covers the algorithm, the key id and the secret key.
    std::vector<uint8_t> checked(bytes->begin(), bytes->begin() + 2);
    // Leaves out the bytes between the algorithm and the key id (KDF, checksum algorithm, salt and
    // limits), so 2 + 8 + 64 = 74 bytes are hashed.
    checked.insert(checked.end(), bytes->begin() + kSecretIdAt, bytes->begin() + kSecretChkAt);
    const Sha256Digest chk = Blake2b256(checked);
    // minisign -G -W leaves the checksum zero; the signature made is then
    // checked against the file's public half instead.
    const bool zero =
        std::all_of(bytes->begin() + kSecretChkAt, bytes->end(), [](uint8_t b) { return b == 0; });
    if (!zero && !std::equal(chk.begin(), chk.end(), bytes->begin() + kSecretChkAt)) {
        problem = "is damaged: its checksum does not match";
        return false;
    }
    Take(key.id, *bytes, kSecretIdAt);
    // The 64 secret key bytes are the 32-byte seed followed by its public key. SignMessage signs
    // with the first and verifies with the second.
    Take(key.seed, *bytes, kSecretSkAt);
    Take(key.key, *bytes, kSecretSkAt + 32);
    problem.clear();
    return true;
}

bool SignMessage(const MinisignSecretKey& key, std::span<const uint8_t> message,
                 const std::string& trustedComment, std::string& signatureText,
                 std::string& problem) {
    // The signature file is read line by line, so a line break in the comment would shift the
    // global signature off the fourth line.
    if (trustedComment.size() > kMaxCommentBytes ||
        trustedComment.find_first_of("\r\n") != std::string::npos) {
        problem = "the trusted comment must be one line of at most 1024 bytes";
        return false;
    }
    const Blake2b512Digest hash = Blake2b512(message);
    Ed25519Signature sig{};
    Ed25519Signature global{};
    // The order matters: the second call signs the output of the first, and is not made when the
    // first fails.
    if (!Ed25519Sign(key.seed, hash, sig, problem) ||
        !Ed25519Sign(key.seed, SignedComment(sig, trustedComment), global, problem))
        return false;
    // A seed whose public half is not the file's: a damaged or forged file.
    if (!Ed25519Verify(key.key, hash, sig)) {
        problem = "the secret key does not match its own public key";
        return false;
    }
    // 'E', 'D' says that the hash was signed, not the message; ParseSignature sets `prehashed`
    // from it.
    std::vector<uint8_t> main = {'E', 'D'};
    main.insert(main.end(), key.id.begin(), key.id.end());
    main.insert(main.end(), sig.begin(), sig.end());
    signatureText = fmt::format(
        "untrusted comment: signature from minisign secret key {}\n{}\ntrusted comment: {}\n{}\n",
        KeyIdText(key.id), ToBase64(main), trustedComment, ToBase64(global));
    return true;
}

}  // namespace sorv
