#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorv {

// manifest.json: what a package holds and which chips it is for. The
// signature is over its bytes, so they are read as they are, never remade.

inline constexpr int kManifestFormat = 1;
inline constexpr char kManifestName[] = "manifest.json";
inline constexpr char kSignatureName[] = "manifest.json.minisig";
inline constexpr char kSumsName[] = "SHA256SUMS";

// A chip the package is for, as the chip identifies: the model's name
// ("Sorv_5120"), and where they matter the variant (its name's suffix,
// "Adv-Dev", or "plain" for none) and the cut ("1.0").
struct ChipRequirement {
    std::string model;
    std::optional<std::string> variant;
    std::optional<std::string> cut;
};

inline constexpr char kRoleDriver[] = "driver";
inline constexpr char kRoleFw[] = "fw";
inline constexpr char kRoleNotes[] = "notes";
inline constexpr char kRoleSums[] = "sums";

struct ManifestFile {
    std::string name;
    std::string role;  // one of the kRole... above
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
};

struct Manifest {
    int format = kManifestFormat;
    std::string name;
    uint32_t fwVersion = 0;  // major << 24 | minor << 16 | build << 8
    std::vector<ChipRequirement> chips;
    // What the chip may run before: its boot ROM (iROM mode), and firmware
    // from `oldest` to `newest` (either open).
    bool iromAllowed = false;
    std::optional<uint32_t> oldest;
    std::optional<uint32_t> newest;
    bool driverNeeded = false;
    std::vector<ManifestFile> files;

    const ManifestFile* File(const char* role) const;
};

// A control character (C0, DEL or C1) in a manifest's text: a terminal
// would act on it when the text is shown.
bool HasControlCharacter(const std::string& text);

// "2.1.7" for a F/W version, and back (nothing for another text).
std::string PackageVersionText(uint32_t version);
std::optional<uint32_t> ParsePackageVersion(const std::string& text);

// Reads and checks a manifest: its format version, every field's type, and
// that its files make a package (one F/W BIN, a driver exactly when needed).
bool ParseManifest(std::span<const uint8_t> bytes, Manifest& manifest, std::string& problem);
// The manifest's text: fixed key order and layout, so the same manifest
// always gives the same bytes.
std::string ManifestText(const Manifest& manifest);
// SHA256SUMS as sha256sum -c reads it: every file but itself.
std::string SumsText(const Manifest& manifest);

}  // namespace sorv
