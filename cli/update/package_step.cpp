/*
 * Chooses the images of an update and, for a package, decides whether it may be used and on which
 * chip. ChooseRunImages takes either the package or the loose files; OpenPackage reads the
 * package, checks its chip requirements, then its signature, and fills a CheckedPackage. Once the
 * chip has been read, ChipRefusal holds it to the manifest, and LoadPackageImage hands one member
 * to the engine. Variants and cuts are found by running ChipNameText and CutText over the possible
 * codes, so a manifest is checked against the same spellings a chip is later compared with.
 */
#include "cli/update/package_step.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "cli/context/context.h"
#include "cli/exit_codes.h"
#include "images/package_manifest.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

std::string FoldersText(const TrustedKeys& keys) {
    std::string text;
    for (const std::wstring& f : keys.folders)
        text += (text.empty() ? "'" : ", '") + DisplayText(f) + "'";
    return text;
}

// Each text goes on from the package's name, which OpenPackage puts in front. Empty means that the
// signature is no reason to refuse.
std::string RefusalOf(const CheckedPackage& p) {
    switch (p.verdict.state) {
        case SignatureState::Trusted:
            return "";
        case SignatureState::Unsigned:
            return "is unsigned: a run takes only a package signed by a trusted key (sign its "
                   "manifest with 'sorvisp package sign' or minisign)";
        case SignatureState::Untrusted:
            return fmt::format(
                "is signed by key {}, which is not a trusted key: a run takes only a package "
                "signed by a key in {}",
                p.verdict.keyId, FoldersText(p.keys));
        case SignatureState::Invalid:
            return "is refused: " + p.verdict.text;
    }
    return "";
}

// The models a package may name, as ChipInfo names them.
constexpr int32_t kModels[] = {CHIP_SORV_5100, CHIP_SORV_5120};

// "1.0": each part 0..15, as CutText writes it.
bool IsCutText(const std::string& cut) {
    // Two parts of 0..15 make 256 combinations, the low byte of the chip word. Comparing the texts
    // accepts only the exact spelling that Matches later compares with the chip's own cut.
    for (uint16_t word = 0; word < 0x100; ++word) {
        if (Narrow(CutText(word)) == cut) return true;
    }
    return false;
}

// The chip's name as ChipInfo reads it, and the requirement's.
bool Matches(const ChipRequirement& r, const ChipInfo& info) {
    const std::string name = Narrow(ChipNameText(info.chipType, info.chipWord));
    // Word 0 gives the bare model name. It has to equal the requirement's model before the full
    // name is cut at that length.
    if (Narrow(ChipNameText(info.chipType, 0)) != r.model) return false;
    const std::string suffix = name.substr(r.model.size());
    // What follows the model must start with '_', or the longer name belongs to something other
    // than a variant of this model.
    if (!suffix.empty() && suffix.front() != '_') return false;
    // A chip with no suffix counts as "plain", and one with the suffix "_A" as "A". A requirement
    // without a variant takes them all, as one without a cut does on the next line.
    if (r.variant && *r.variant != (suffix.empty() ? "plain" : suffix.substr(1))) return false;
    return !r.cut || *r.cut == Narrow(CutText(info.chipWord));
}

std::string Version(uint32_t v) {
    return fmt::format("v{}", PackageVersionText(v));
}

}  // namespace

std::set<std::string> KnownModels() {
    std::set<std::string> names;
    for (const int32_t type : kModels)
        names.insert(Narrow(ChipNameText(type, 0)));
    return names;
}

std::set<std::string> KnownVariants() {
    std::set<std::string> names = {"plain"};
    // Puts each code 0..15 in the top four bits of the chip word and keeps what the name gains
    // after the model and its '_'. Codes that add nothing to the name are covered by "plain". Only
    // the first model is tried, so its variants stand for every model.
    for (uint16_t code = 0; code < 16; ++code) {
        const std::string base = Narrow(ChipNameText(kModels[0], 0));
        const std::string name = Narrow(ChipNameText(kModels[0], code << 12));
        if (name.size() > base.size()) names.insert(name.substr(base.size() + 1));
    }
    return names;
}

// Stops at the first entry with an unknown name and gives its position counted from 1. A missing
// variant or cut is accepted, as it means no restriction.
std::string RequirementProblem(const Manifest& m) {
    const std::set<std::string> models = KnownModels();
    const std::set<std::string> variants = KnownVariants();
    for (size_t k = 0; k < m.chips.size(); ++k) {
        const ChipRequirement& r = m.chips[k];
        const std::string where = fmt::format("the manifest's chip {}", k + 1);
        if (!models.contains(r.model))
            return fmt::format("{}: model '{}' is none of {}", where, r.model,
                               fmt::join(models, ", "));
        if (r.variant && !variants.contains(*r.variant))
            return fmt::format("{}: variant '{}' is none of {}", where, *r.variant,
                               fmt::join(variants, ", "));
        if (r.cut && !IsCutText(*r.cut))
            return fmt::format("{}: cut '{}' is not MAJOR.MINOR, each 0..15", where, *r.cut);
    }
    return "";
}

std::string ChipsText(const Manifest& manifest) {
    std::string text;
    for (const ChipRequirement& c : manifest.chips) {
        std::string one = c.model;
        std::vector<std::string> parts;
        if (c.variant) parts.push_back("variant " + *c.variant);
        if (c.cut) parts.push_back("cut " + *c.cut);
        if (!parts.empty()) one += " (" + fmt::format("{}", fmt::join(parts, ", ")) + ")";
        text += (text.empty() ? "" : ", ") + one;
    }
    return text;
}

// Fills out step by step, so after a refusal it may hold only the parts reached by then. The path,
// the size and the content are tested in that order, and the size before anything is read into
// memory.
int OpenPackage(Console& console, const std::string& pathArg, const std::string& keysArg,
                bool needTrust, CheckedPackage& out, std::string& error) {
    out = CheckedPackage{};
    out.path = ArgPath(pathArg);
    const std::string shown = fmt::format("package '{}'", PathText(out.path));
    std::vector<std::wstring> folders;
    if (!keysArg.empty()) {
        const std::wstring dir = ArgPath(keysArg);
        if (InspectPath(dir).kind != FileKind::Folder) {
            error = fmt::format("--keys: '{}' is not a folder of public keys", PathText(dir));
            return kExitUsage;
        }
        folders.push_back(dir);
    }
    const FileInfo info = InspectPath(out.path);
    if (info.kind != FileKind::Regular) {
        error = fmt::format("{}: {}", shown, Narrow(FileKindProblem(info)));
        return kExitBadImage;
    }
    if (info.size > kMaxPackageBytes) {
        error = fmt::format("{} is larger than a package may be ({} MB)", shown,
                            kMaxPackageBytes >> 20);
        return kExitBadImage;
    }
    const auto bytes = ReadWholeFile(out.path, kMaxPackageBytes);
    if (!bytes) {
        error = fmt::format("{} cannot be read", shown);
        return kExitBadImage;
    }
    std::string problem;
    const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes->data()),
                                        bytes->size());
    if (!ReadPackage(span, out.package, problem)) {
        error = fmt::format("{} is refused: {}", shown, problem);
        return kExitBadImage;
    }
    if (const std::string why = RequirementProblem(out.package.manifest); !why.empty()) {
        error = fmt::format("{} is refused: {}", shown, why);
        // The record is not made yet at this point. Dropping the package also empties
        // manifestBytes, by which ChooseRunImages decides whether there is a record to put in doc.
        out.package = Package{};
        return kExitBadImage;
    }
    out.keys = LoadTrustedKeys(folders);
    for (const std::string& why : out.keys.refused)
        console.Warning(why);
    out.verdict = CheckTrust(out.package, out.keys);
    // Made before the verdict is acted on, so that a package refused for its signature can still
    // be reported.
    out.record = RecordOf(out.package, out.verdict);
    // Without needTrust an unsigned or untrusted package is accepted here, but an invalid one
    // still goes on to be refused.
    if (!needTrust && out.verdict.state != SignatureState::Invalid) return kExitOk;
    if (const std::string why = RefusalOf(out); !why.empty()) {
        error = fmt::format("{} {}", shown, why);
        return kExitBadImage;
    }
    return kExitOk;
}

// Tests go from the chip's identity to its mode and then to versions, and the first that fails
// gives the reason. The note is cleared first and set only when an older package is let through.
std::string ChipRefusal(const Manifest& m, const ChipBefore& chip, bool olderAllowed,
                        std::string& note) {
    note.clear();
    const ChipInfo& info = chip.info;
    const std::string name = Narrow(ChipNameText(info.chipType, info.chipWord));
    const std::string cut = Narrow(CutText(info.chipWord));
    // One matching entry is enough; a manifest that lists no chip fits none.
    const bool forIt =
        std::ranges::any_of(m.chips, [&](const ChipRequirement& r) { return Matches(r, info); });
    if (!forIt) {
        return fmt::format("is for {}, not this chip: a {} (cut {})", ChipsText(m),
                           name.empty() ? "chip of unknown model" : name, cut);
    }
    // Outside App mode only iromAllowed decides; no firmware version is compared.
    if (info.mode != MODE_APP) {
        if (!m.iromAllowed)
            return "is not for a chip that runs its boot ROM (iROM mode), as this one does";
        return "";
    }
    // Both limits are inclusive: with oldest and newest set, a chip that runs exactly either
    // version passes.
    if (m.oldest && info.fwVersion < *m.oldest) {
        return fmt::format("replaces F/W {} or newer, and this chip runs the older {}",
                           Version(*m.oldest), Version(info.fwVersion));
    }
    if (m.newest && info.fwVersion > *m.newest) {
        return fmt::format("replaces F/W up to {}, and this chip runs the newer {}",
                           Version(*m.newest), Version(info.fwVersion));
    }
    // An equal version passes without a note. olderAllowed lifts only this test, since the
    // manifest's oldest and newest limits have already been applied above.
    if (m.fwVersion < info.fwVersion) {
        if (!olderAllowed) {
            return fmt::format(
                "holds {}, older than the chip's {} (--allow-older writes it all "
                "the same)",
                Version(m.fwVersion), Version(info.fwVersion));
        }
        note = fmt::format("--allow-older: the package's {} replaces the chip's newer {}",
                           Version(m.fwVersion), Version(info.fwVersion));
    }
    return "";
}

LoadedImage LoadPackageImage(IspEngine& engine, const CheckedPackage& p, const char* role) {
    const ManifestFile* file = p.package.manifest.File(role);
    LoadedImage img{false, p.path, L"", 0, 0, {}};
    if (file == nullptr) {
        img.problem = L"the package holds no ISP driver\r\n";
        return img;
    }
    img.path = p.path + L" (" + FromUtf8(file->name) + L")";
    // Dereferenced without a test, so each role the manifest lists must have its bytes in the
    // package.
    const std::vector<uint8_t>& member = *p.package.Bytes(role);
    // One buffer for the engine and every chip of a station, as a file's.
    const ImageBytes bytes = ImageBytes::Copy(member.data(), member.size());
    FwImageInfo info;
    // role is a bare pointer; making a string of kRoleFw compares the text and not the addresses.
    const bool loaded = role == std::string(kRoleFw) ? engine.LoadFwImage(bytes, info)
                                                     : engine.LoadIspDriverImage(bytes);
    if (!loaded) {
        img.problem = L"rejected by the engine\r\n";
        return img;
    }
    img.ok = true;
    img.payloadLength =
        role == std::string(kRoleFw) ? engine.fwPayloadLength : engine.ispDriverPayloadLength;
    img.version = info.fwVersion;
    img.bytes = bytes;
    return img;
}

int ChooseRunImages(Context& ctx, const UpdateOptions& options, nlohmann::json& doc,
                    RunImageChoice& choice, std::string& error) {
    // Comes before any path is looked at, so with the setting on, loose files are refused even if
    // they are missing or bad.
    if (error = LooseFilesRefusal(ctx, options); !error.empty()) return kExitBadImage;
    choice.fromPackage = !options.package.empty();
    if (choice.fromPackage) {
        const int code =
            OpenPackage(ctx.console, options.package, options.keys, true, choice.pkg, error);
        // Written before the exit status is looked at, so a package refused for its key is still
        // named in doc.
        if (!choice.pkg.package.manifestBytes.empty())
            doc["package"] = PackageJson(choice.pkg.record);
        if (code != 0) return code;
        // Both images come out of the one file: fwPath names the package and driverPath stays
        // empty.
        choice.fwPath = choice.pkg.path;
        return 0;
    }
    // An option wins over the setting, for each of the two files on its own.
    choice.fwPath = options.fw.empty() ? ctx.settings.fwFilePath : ArgPath(options.fw);
    choice.driverPath =
        options.driver.empty() ? ctx.settings.driverFilePath : ArgPath(options.driver);
    // Only the F/W file is required here; a missing driver is left for later, as a chip in App
    // mode may do without one.
    if (!choice.fwPath.empty()) return 0;
    error = "no F/W file: give --fw or FWFilePath in the settings";
    return kExitUsage;
}

std::string LooseFilesRefusal(const Context& ctx, const UpdateOptions& options) {
    if (!ctx.settings.requireSignedPackage || !options.package.empty()) return "";
    return "the settings require a signed package (RequireSignedPackage=1): give --package "
           "FILE, not loose --driver/--fw files";
}

nlohmann::json PackageJson(const PackageRecord& r) {
    return {{"name", r.name}, {"version", r.version}, {"sha256", r.sha256}, {"keyId", r.keyId}};
}

}  // namespace sorv::cli
