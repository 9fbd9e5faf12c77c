// package create|sign|show|verify: firmware packages, made and checked
// without a chip.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "cli/context/context.h"
#include "cli/exit_codes.h"
#include "cli/output/json_fields.h"
#include "cli/output/output_files.h"
#include "cli/update/package_step.h"
#include "cli/verbs.h"
#include "engine/chip_info.h"
#include "images/image_check.h"
#include "images/package_minisign.h"
#include "images/package_writer.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/path.h"
#include "platform/program_name.h"
#include "platform/utf8.h"

namespace sorv::cli {
namespace {

// 64u << 20 is 67,108,864 bytes, which still fits a 32-bit unsigned value before it is widened.
constexpr uint64_t kMaxImageFile = 64u << 20;
constexpr uint64_t kMaxNotesFile = 1u << 20;
// Holds for the secret key and for a signature file alike.
constexpr uint64_t kMaxKeyFile = 4096;
constexpr int64_t kDosEpoch = 315532800;  // 1980-01-01, the zip format's first day

// Why an action stops: the exit status and the text for the user, kept together until Fail prints
// the one and returns the other.
struct Refusal {
    int code;
    std::string text;
};

// A view, not a copy: the string must outlive it and stay unchanged, so never pass a temporary
// whose view is kept.
std::span<const uint8_t> Span(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// SOURCE_DATE_EPOCH, as reproducible builds set it; 1980-01-01 without it,
// so that the same inputs always give the same package.
std::optional<int64_t> SourceDateEpoch(std::string& error) {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    // A variable that is set but empty counts as not set.
    if (text == nullptr || *text == '\0') return kDosEpoch;
    const std::string s = text;
    // Twelve digits at most, so the largest value, 999999999999, fits int64_t and stoll cannot
    // throw. Asking for digits alone also refuses signs and spaces, which stoll would take.
    if (s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) {
        error = fmt::format("SOURCE_DATE_EPOCH: '{}' is not a count of seconds since 1970", s);
        return std::nullopt;
    }
    return std::stoll(s);
}

// Reads MODEL[,variant=V][,cut=MAJOR.MINOR], the two after the model in either order. On failure
// it returns no value and sets error to the whole message for the user.
std::optional<ChipRequirement> ParseChip(const std::string& text, std::string& error) {
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t comma = text.find(',', at);
        // For the last part comma is npos, and substr cuts the huge count at the end of the text.
        // Empty text gives one empty part, so parts[0] exists in any case.
        parts.push_back(text.substr(at, comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    const std::set<std::string> models = KnownModels();
    if (!models.contains(parts[0])) {
        error = fmt::format("--chip '{}': the model is one of {}", text, fmt::join(models, ", "));
        return std::nullopt;
    }
    ChipRequirement r{parts[0], std::nullopt, std::nullopt};
    const std::set<std::string> variants = KnownVariants();
    for (size_t k = 1; k < parts.size(); ++k) {
        const std::string& p = parts[k];
        // A second variant=, or one that is not known, fails this test and the next and so ends in
        // the refusal below. The 8 is the length of "variant=".
        if (p.starts_with("variant=") && !r.variant && variants.contains(p.substr(8))) {
            r.variant = p.substr(8);
        } else if (p.starts_with("cut=") && !r.cut && p.size() >= 7 && p.size() <= 9 &&
                   p.find('.') != std::string::npos) {
            const std::string cut = p.substr(4);
            const size_t dot = cut.find('.');
            // The length is tested before stoi runs, so the number cannot overflow. "1.2.3" passes
            // the size test above but splits into "1" and "2.3", and the dot in the second part
            // refuses it.
            const auto number = [](const std::string& n) {
                return !n.empty() && n.size() <= 2 &&
                       n.find_first_not_of("0123456789") == std::string::npos && std::stoi(n) < 16;
            };
            if (!number(cut.substr(0, dot)) || !number(cut.substr(dot + 1))) {
                error = fmt::format("--chip '{}': a cut is MAJOR.MINOR, each 0..15", text);
                return std::nullopt;
            }
            // Written anew from the numbers, so that "02.03" becomes "2.3". Create compares cuts
            // as text and would otherwise miss that the two are the same.
            r.cut =
                fmt::format("{}.{}", std::stoi(cut.substr(0, dot)), std::stoi(cut.substr(dot + 1)));
        } else {
            error = fmt::format(
                "--chip '{}': after the model come variant=V ({}) and cut=MAJOR.MINOR, each once",
                text, fmt::join(variants, ", "));
            return std::nullopt;
        }
    }
    return r;
}

// Reads a whole input file of at most maxSize bytes. When no value comes back, refusal holds the
// status and a text that names the option. The kind is looked at first, so a folder or a device is
// refused before it is opened.
std::optional<std::string> ReadInput(const std::string& option, const std::wstring& path,
                                     uint64_t maxSize, Refusal& refusal) {
    const FileInfo info = InspectPath(path);
    if (info.kind != FileKind::Regular) {
        refusal = {kExitBadImage, fmt::format("{} '{}': {}", option, PathText(path),
                                              Narrow(FileKindProblem(info)))};
        return std::nullopt;
    }
    // A file of exactly maxSize bytes is still taken.
    if (info.size > maxSize) {
        refusal = {kExitBadImage,
                   fmt::format("{} '{}' is larger than {} bytes", option, PathText(path), maxSize)};
        return std::nullopt;
    }
    // The limit is given again because the file may have grown since its size was looked at.
    auto bytes = ReadWholeFile(path, maxSize);
    if (!bytes)
        refusal = {kExitBadImage, fmt::format("{} '{}' cannot be read", option, PathText(path))};
    return bytes;
}

// Only the length of the folder is used, so FolderOf must return a leading part of the path
// itself. The result is the name the file gets inside the package.
std::string BaseName(const std::wstring& path) {
    std::wstring name = path.substr(FolderOf(path).size());
    return ToUtf8(name);
}

// A package is written over only when it is one: never over another file.
std::optional<Refusal> CheckTarget(const std::wstring& target,
                                   const std::vector<std::wstring>& inputs) {
    // Done first, since an input that happens to be a package would pass the test at the end and
    // be overwritten.
    for (const std::wstring& input : inputs) {
        if (!input.empty() && SameFile(target, input))
            return Refusal{kExitFile, fmt::format("'{}' is also an input: write the package to "
                                                  "another file",
                                                  Narrow(target))};
    }
    std::error_code ec;
    // symlink_status looks at the link itself, where status would follow it. The rename in Write
    // would replace the link and leave the file it leads to as it was.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(FsPath(target), ec))) {
        const auto to = std::filesystem::read_symlink(FsPath(target), ec);
        return Refusal{kExitFile,
                       fmt::format("'{}' is a link (to '{}'): a package is written only as a plain "
                                   "file; give the file it leads to, or another name",
                                   Narrow(target), to.string())};
    }
    const FileInfo info = InspectPath(target);
    if (info.kind == FileKind::Missing) return std::nullopt;
    // A file counts as a package when it reads as a zip with a manifest member. Its signature is
    // not looked at, so a package with a failed signature can be replaced, as Sign needs. One over
    // the size limit counts as another file.
    if (info.kind == FileKind::Regular && info.size <= kMaxPackageBytes) {
        std::vector<ZipMember> members;
        std::string problem;
        const auto bytes = ReadWholeFile(target, kMaxPackageBytes);
        if (bytes && ReadZip(Span(*bytes), members, problem) &&
            std::ranges::any_of(members,
                                [](const ZipMember& m) { return m.name == kManifestName; }))
            return std::nullopt;
    }
    return Refusal{kExitFile, fmt::format("'{}' exists and is not a firmware package: it is "
                                          "never replaced; give another file",
                                          Narrow(target))};
}

// An earlier package is replaced whole or not at all: the new one is
// written beside it and then takes its name.
std::optional<Refusal> Write(const std::wstring& target, const std::vector<uint8_t>& bytes) {
    std::wstring problem;
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // With no earlier file there is nothing to keep, so the package is written straight to its
    // name.
    if (InspectPath(target).kind == FileKind::Missing) {
        if (WriteWholeFile(target, data, false, problem)) return std::nullopt;
        return Refusal{kExitFile, fmt::format("'{}' cannot be written: {}", PathText(target),
                                              Narrow(problem))};
    }
    // A name of its own beside the target, so that one left by a run that
    // was killed does not stop the next; the package keeps the mode the file
    // it replaces had.
    std::wstring partial;
    // Tries ".partial", then ".partial.1" to ".partial.9", and takes the first free name. A
    // dangling link counts as taken, since writing through it would make a file somewhere else.
    for (int k = 0; k < 10 && partial.empty(); ++k) {
        const std::wstring name = target + L".partial" + (k ? L"." + std::to_wstring(k) : L"");
        if (InspectPath(name).kind == FileKind::Missing && !IsDanglingLink(name)) partial = name;
    }
    if (partial.empty())
        return Refusal{kExitFile, fmt::format("'{}.partial' and '{}.partial.1' to '.9' are left by "
                                              "runs that stopped: remove them if no other run is "
                                              "writing them",
                                              Narrow(target), Narrow(target))};
    if (!WriteWholeFile(partial, data, false, problem)) {
        return Refusal{kExitFile, fmt::format("'{}' cannot be written beside '{}': {}",
                                              Narrow(partial), PathText(target), Narrow(problem))};
    }
    std::error_code mode;
    // Done before the rename, so the package does not stand under its final name with another
    // mode.
    std::filesystem::permissions(FsPath(partial),
                                 std::filesystem::status(FsPath(target), mode).permissions(), mode);
    if (mode) {
        // Removed on failure, here and after a failed rename, so that it does not use up one of
        // the ten names.
        DeleteFileAt(partial);
        return Refusal{kExitFile, fmt::format("'{}' cannot be given the mode of '{}': {}",
                                              Narrow(partial), PathText(target), mode.message())};
    }
    std::error_code ec;
    // Both names are in one folder, so this stays on one file system and needs no copy. Until it
    // succeeds the old package is untouched.
    std::filesystem::rename(FsPath(partial), FsPath(target), ec);
    if (ec) {
        DeleteFileAt(partial);
        return Refusal{kExitFile, fmt::format("'{}' cannot be replaced: {}; it is left as it was",
                                              PathText(target), ec.message())};
    }
    return std::nullopt;
}

// The signature's text for the manifest: made with --sign-key, or taken
// from --signature (minisign -S's file), which must be for this manifest.
std::optional<std::string> Signature(Console& console, const PackageOptions& o,
                                     const std::vector<uint8_t>& manifest, int64_t epoch,
                                     Refusal& refusal) {
    // The key wins if both are given, but Sign lets only one through and Create calls this only
    // with a key.
    if (!o.signKey.empty()) {
        const std::wstring path = ArgPath(o.signKey);
        const auto text = ReadInput("--sign-key", path, kMaxKeyFile, refusal);
        if (!text) return std::nullopt;
        MinisignSecretKey key;
        std::string problem;
        if (!ParseSecretKey(*text, key, problem)) {
            refusal = {kExitBadImage, fmt::format("--sign-key '{}' {}", PathText(path), problem)};
            return std::nullopt;
        }
        std::string signature;
        // The default comment is made from the epoch that also goes to WritePackage, not from a
        // clock read here.
        const std::string comment =
            o.trustedComment.empty() ? DefaultTrustedComment(epoch) : o.trustedComment;
        if (!SignMessage(key, manifest, comment, signature, problem)) {
            refusal = {kExitBadImage, fmt::format("--sign-key '{}': {}", PathText(path), problem)};
            return std::nullopt;
        }
        return signature;
    }
    const std::wstring path = ArgPath(o.signature);
    auto text = ReadInput("--signature", path, kMaxKeyFile, refusal);
    if (!text) return std::nullopt;
    MinisignSignature sig;
    std::string problem;
    // Parsed before any key is looked up, as the key's id comes from the signature. A malformed
    // file is refused even where its key is not known.
    if (!ParseSignature(*text, sig, problem)) {
        refusal = {kExitBadImage, fmt::format("--signature '{}' {}", PathText(path), problem)};
        return std::nullopt;
    }
    // Checked where its key is trusted here; else only its form is known.
    const TrustedKeys keys = LoadTrustedKeys(
        o.keys.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{ArgPath(o.keys)});
    if (const TrustedKey* key = keys.Find(sig.keyId)) {
        // An empty text means that the signature holds. A signature made for another manifest
        // stops here, before a package is written.
        if (const std::string why = CheckSignature(sig, key->key, manifest); !why.empty()) {
            refusal = {kExitBadImage, fmt::format("--signature '{}' {}", PathText(path), why)};
            return std::nullopt;
        }
    } else {
        console.Warning(
            fmt::format("--signature: key {} is not a trusted key here, so the "
                        "signature could not be checked; runs refuse it until it is",
                        KeyIdText(sig.keyId)));
    }
    // The file's own text goes into the package, not one built again from the parsed fields.
    return text;
}

// The last argument turns exceptions off, so bytes that are not JSON give a discarded value. It
// becomes null here, which the document can hold. This matters because a refused package is shown
// too.
nlohmann::json ManifestJson(const CheckedPackage& p) {
    auto doc = nlohmann::json::parse(p.package.manifestBytes.begin(), p.package.manifestBytes.end(),
                                     nullptr, false);
    return doc.is_discarded() ? nlohmann::json() : doc;
}

// These words go into the JSON document, so a change to one changes what its readers see. There is
// no default case, so a compiler can warn when a state is added.
std::string StateName(SignatureState s) {
    switch (s) {
        case SignatureState::Unsigned:
            return "unsigned";
        case SignatureState::Untrusted:
            return "untrusted";
        case SignatureState::Invalid:
            return "invalid";
        case SignatureState::Trusted:
            return "trusted";
    }
    return "";
}

std::string ShowText(const CheckedPackage& p) {
    const Manifest& m = p.package.manifest;
    std::string text = fmt::format("Package: {}\nF/W version: {}\nFor: {}\n", m.name,
                                   PackageVersionText(m.fwVersion), ChipsText(m));
    // Built up in parts: with iROM allowed and only an oldest version set, it reads "a chip in
    // iROM mode, or F/W v... or newer". With neither bound and no iROM it is just "any F/W".
    std::string before = m.iromAllowed ? "a chip in iROM mode, or " : "";
    if (m.oldest && m.newest) {
        before += fmt::format("F/W v{} to v{}", PackageVersionText(*m.oldest),
                              PackageVersionText(*m.newest));
    } else if (m.oldest) {
        before += fmt::format("F/W v{} or newer", PackageVersionText(*m.oldest));
    } else if (m.newest) {
        before += fmt::format("F/W v{} or older", PackageVersionText(*m.newest));
    } else {
        before += "any F/W";
    }
    text += fmt::format("Replaces: {}\nISP driver: {}\nFiles:\n", before,
                        m.driverNeeded ? "included" : "none (not for a chip in iROM mode)");
    for (const ManifestFile& f : m.files)
        text += fmt::format("  {}  {}  {} bytes  sha256 {}\n", f.role, f.name, f.size, f.sha256);
    text += fmt::format("Package SHA-256: {}\nSignature: {}\n", p.package.sha256, p.verdict.text);
    if (!p.verdict.trustedComment.empty())
        text += fmt::format("Trusted comment: {}\n", p.verdict.trustedComment);
    return text;
}

int Fail(Console& console, const Refusal& r) {
    console.Error(r.text);
    return r.code;
}

// Makes a package in a fixed order: the options, the input files, the target, the signature and
// last the write. A refusal before the write therefore leaves an earlier package as it was. Wrong
// options end with kExitUsage, bad input files with kExitBadImage.
int Create(Console& console, const PackageOptions& o) {
    const std::wstring target = ArgPath(o.file);
    Refusal refusal{};
    std::string error;
    if (o.fw.empty() || o.name.empty() || o.chips.empty())
        return Fail(console, {kExitUsage, "package create needs --fw, --name and --chip"});
    // Bytes that are not UTF-8 do not survive the way to wide text and back, so the comparison
    // finds them. The limit is in bytes: 200 hold 66 characters of three bytes each.
    if (o.name.size() > 200 || ToUtf8(FromUtf8(o.name)) != o.name || HasControlCharacter(o.name))
        return Fail(console, {kExitUsage,
                              "--name: 1 to 200 bytes of UTF-8 text, without control characters"});
    if (o.irom && o.driver.empty())
        return Fail(console, {kExitUsage,
                              "--irom needs --driver: a chip in iROM mode is updated "
                              "through the ISP driver"});
    // Read once and used for the signature's comment and for the package, so both have the same
    // time.
    const auto epoch = SourceDateEpoch(error);
    if (!epoch) return Fail(console, {kExitUsage, error});
    Manifest m;
    m.name = o.name;
    m.iromAllowed = o.irom;
    m.driverNeeded = !o.driver.empty();
    for (const std::string& chip : o.chips) {
        const auto r = ParseChip(chip, error);
        if (!r) return Fail(console, {kExitUsage, error});
        // Only an exact repeat is refused. A model alone and the same model with a variant differ,
        // and both stay in the list.
        const bool twice = std::ranges::any_of(m.chips, [&](const ChipRequirement& c) {
            return c.model == r->model && c.variant == r->variant && c.cut == r->cut;
        });
        if (twice)
            return Fail(console, {kExitUsage, fmt::format("--chip '{}' is given twice", chip)});
        m.chips.push_back(*r);
    }
    for (const auto& [option, text, to] :
         {std::tuple{"--oldest", &o.oldest, &m.oldest}, {"--newest", &o.newest, &m.newest}}) {
        // The bound then stays without a value, which ShowText reads as no limit on that side.
        if (text->empty()) continue;
        *to = ParsePackageVersion(*text);
        if (!*to)
            return Fail(console, {kExitUsage, fmt::format("{}: '{}' is not MAJOR.MINOR.BUILD "
                                                          "(each 0..255)",
                                                          option, *text)});
    }
    // Equal bounds are allowed and leave exactly one version that can be replaced.
    if (m.oldest && m.newest && *m.oldest > *m.newest)
        return Fail(console, {kExitUsage, "--oldest is newer than --newest"});

    std::vector<ZipMember> files;
    // Runs beside files: roles[i] is the role of files[i], so the two must grow together.
    // PackageFiles gets both.
    std::vector<std::string> roles;
    std::vector<std::wstring> inputs;
    // The three kinds of input share one path and differ in their size limit and check. The driver
    // may have 32768 bytes at most; the notes are not checked as an image.
    for (const auto& [option, arg, role, max] :
         {std::tuple{"--driver", &o.driver, kRoleDriver, uint64_t{32768}},
          {"--fw", &o.fw, kRoleFw, kMaxImageFile},
          {"--notes", &o.notes, kRoleNotes, kMaxNotesFile}}) {
        if (arg->empty()) continue;
        const std::wstring path = ArgPath(*arg);
        inputs.push_back(path);
        const auto bytes = ReadInput(option, path, max, refusal);
        if (!bytes) return Fail(console, refusal);
        const std::span<const uint8_t> span = Span(*bytes);
        if (role != std::string(kRoleNotes)) {
            const ImageVerdict v =
                role == std::string(kRoleFw) ? CheckFwImage(span) : CheckDriverImage(span);
            if (!v.ok) {
                std::string why = Narrow(v.text);
                // The verdict's text can end in line breaks, which would split the error message.
                while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
                    why.pop_back();
                return Fail(console, {kExitBadImage, fmt::format("{} '{}' is rejected: {}", option,
                                                                 PathText(path), why)});
            }
            // The version comes from the image, not from an option. --fw was required above, so
            // the loop either sets it or returns.
            if (role == std::string(kRoleFw)) m.fwVersion = v.fwVersion;
        }
        const std::string name = BaseName(path);
        const std::string why = MemberNameProblem(name);
        const bool reserved = name == kManifestName || name == kSignatureName || name == kSumsName;
        // Members have no folder, so a/notes.txt and b/notes.txt would get one name; the second is
        // refused.
        const bool twice =
            std::ranges::any_of(files, [&](const ZipMember& f) { return f.name == name; });
        if (!why.empty() || reserved || twice) {
            return Fail(console, {kExitUsage,
                                  fmt::format("{} '{}': its name '{}' cannot be a member's ({}); "
                                              "give the file another name",
                                              option, Narrow(path), name,
                                              !why.empty() ? why
                                              : reserved   ? "the package's own"
                                                           : "another file has it")});
        }
        files.push_back({name, std::vector<uint8_t>(span.begin(), span.end())});
        roles.push_back(role);
    }
    // The key is no member of the package. It is listed only so that CheckTarget refuses to write
    // over it.
    if (!o.signKey.empty()) inputs.push_back(ArgPath(o.signKey));
    if (const auto r = CheckTarget(target, inputs)) return Fail(console, *r);
    // Nothing else in Create deals with the manifest's file list, so this comes before
    // ManifestText turns the manifest into text.
    files = PackageFiles(m, std::move(files), roles);
    const std::string text = ManifestText(m);
    // The signature is made over these very bytes, and the same ones are written. Any change to
    // them between the two steps would make it fail.
    const std::vector<uint8_t> manifest(text.begin(), text.end());
    std::optional<std::string> signature;
    // Without --sign-key there is no value here, and the package is written unsigned.
    if (!o.signKey.empty()) {
        signature = Signature(console, o, manifest, *epoch, refusal);
        if (!signature) return Fail(console, refusal);
    }
    if (const auto r = Write(target, WritePackage(manifest, signature, files, *epoch)))
        return Fail(console, *r);
    MinisignSignature sig;
    std::string ignored;
    // Signature returns only text, so the key's id is read back from it for the message.
    const std::string signedBy =
        signature && ParseSignature(*signature, sig, ignored)
            ? fmt::format("signed by key {}", KeyIdText(sig.keyId))
            : fmt::format(
                  "unsigned: sign it with '{} package sign {} --sign-key KEY' or "
                  "minisign",
                  kCliName, o.file);
    console.Text(FromUtf8(fmt::format("Package '{}': {} v{} for {}; {}\n", PathText(target), m.name,
                                      PackageVersionText(m.fwVersion), ChipsText(m), signedBy)));
    console.Json(JsonText(nlohmann::json{{"verb", "package"},
                                         {"action", "create"},
                                         {"file", Narrow(target)},
                                         {"signed", signature.has_value()}}));
    return kExitOk;
}

// Puts a new signature on an existing package and keeps its manifest and files as they were read.
int Sign(Console& console, const PackageOptions& o) {
    // The two are equal when neither is given or when both are; exactly one is wanted.
    if (o.signKey.empty() == o.signature.empty())
        return Fail(console, {kExitUsage,
                              "package sign takes --sign-key KEY (a minisign secret "
                              "key) or --signature FILE (minisign -S's signature)"});
    std::string error;
    const auto epoch = SourceDateEpoch(error);
    if (!epoch) return Fail(console, {kExitUsage, error});
    CheckedPackage p;
    if (const int code = OpenPackage(console, o.file, o.keys, false, p, error)) {
        // A package whose old signature fails is signed anew all the same.
        if (code != kExitBadImage || p.package.manifestBytes.empty())
            return Fail(console, {code, error});
    }
    // Without another name the package is signed in place, and Write then replaces it through a
    // file beside it.
    const std::wstring target = o.out.empty() ? p.path : ArgPath(o.out);
    // The package itself is left out, or CheckTarget would refuse to sign it in place.
    std::vector<std::wstring> inputs;
    for (const std::string* f : {&o.signKey, &o.signature})
        if (!f->empty()) inputs.push_back(ArgPath(*f));
    if (const auto r = CheckTarget(target, inputs)) return Fail(console, *r);
    Refusal refusal{};
    // Signs the manifest's bytes as stored. Text built again from the parsed manifest might differ
    // in its form, and the signature would then not fit.
    const auto signature = Signature(console, o, p.package.manifestBytes, *epoch, refusal);
    if (!signature) return Fail(console, refusal);
    if (const auto r = Write(
            target, WritePackage(p.package.manifestBytes, signature, p.package.files, *epoch)))
        return Fail(console, *r);
    MinisignSignature sig;
    // The result needs no test for a signature from a file, as Signature has parsed that text
    // already.
    ParseSignature(*signature, sig, error);
    console.Text(FromUtf8(
        fmt::format("Package '{}' signed by key {}\n", PathText(target), KeyIdText(sig.keyId))));
    console.Json(JsonText(nlohmann::json{{"verb", "package"},
                                         {"action", "sign"},
                                         {"file", Narrow(target)},
                                         {"keyId", KeyIdText(sig.keyId)}}));
    return kExitOk;
}

// Both actions open the package and build the same document. Show prints the details as soon as
// they are read; verify prints one line, and only when the package is taken.
int ShowOrVerify(Console& console, const PackageOptions& o, bool verify) {
    CheckedPackage p;
    std::string error;
    const int code = OpenPackage(console, o.file, o.keys, !verify ? false : true, p, error);
    nlohmann::json doc = {{"verb", "package"}, {"action", o.action}, {"file", o.file}};
    // The manifest's bytes tell whether there is anything to describe. A package refused after
    // they were read still has its manifest and signature state in the document, beside the error.
    const bool read = !p.package.manifestBytes.empty();
    if (read) {
        doc["manifest"] = ManifestJson(p);
        doc["package"] = PackageJson(p.record);
        // As a chip's version reads in every other document.
        doc["fwVersion"] = VersionString(p.package.manifest.fwVersion);
        doc["signature"] = {{"state", StateName(p.verdict.state)},
                            {"keyId", p.verdict.keyId},
                            {"keyFile", p.verdict.keyFile},
                            {"trustedComment", p.verdict.trustedComment},
                            {"text", p.verdict.text}};
        if (!verify) console.Text(FromUtf8(ShowText(p)));
    }
    // Both are needed: a package that opens without a trusted signature is listed as not accepted,
    // even where the exit status is kExitOk.
    doc["accepted"] = code == kExitOk && p.verdict.state == SignatureState::Trusted;
    if (code != kExitOk) {
        // As every verb's refusal: the exit status, and no engine error code.
        doc["exitCode"] = code;
        doc["error"] = {{"code", 0}, {"text", error}};
        console.Error(error);
        // The document is printed on failure too, so a caller that reads JSON gets the reason as
        // well as the status.
        console.Json(JsonText(doc));
        return code;
    }
    if (verify) {
        console.Text(FromUtf8(fmt::format("Package '{}' is taken: {} v{} for {}, {}\n",
                                          Narrow(p.path), p.package.manifest.name, p.record.version,
                                          ChipsText(p.package.manifest), p.verdict.text)));
    }
    console.Json(JsonText(doc));
    return kExitOk;
}

}  // namespace

int RunPackage(Console& console, const PackageOptions& o) {
    // An option of another action was refused with the command line's words
    // (option_combinations.cpp).
    if (o.action == "create") return Create(console, o);
    if (o.action == "sign") return Sign(console, o);
    if (o.action == "show") return ShowOrVerify(console, o, false);
    if (o.action == "verify") return ShowOrVerify(console, o, true);
    // Reached only by a word that is none of the four actions, as each of them returns above.
    console.Error(
        fmt::format("package: '{}' is no action; give create, sign, show or verify", o.action));
    return kExitUsage;
}

}  // namespace sorv::cli
