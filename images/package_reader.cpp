/*
 * Turns a package file's bytes into a checked Package in memory, then judges its signature as a
 * separate step. ReadPackage goes from the zip to the manifest, the signature's form, the members
 * and last the images, each step leaning on the ones before; a refusal leaves the Package empty. A
 * package that reads well may still be unsigned or signed by an unknown key, which only CheckTrust
 * tells. RecordOf needs the results of both.
 */
#include "images/package_reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "images/image_check.h"
#include "platform/utf8.h"

namespace sorv {
namespace {

std::string ImageProblem(const ImageVerdict& v) {
    std::string text = ToUtf8(v.text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

// Goes from the role to a name through the manifest, then from the name to the bytes. The pointer
// is into `files`, so it holds only while the package is not changed or destroyed.
const std::vector<uint8_t>* Package::Bytes(const char* role) const {
    const ManifestFile* f = manifest.File(role);
    if (f == nullptr) return nullptr;
    for (const ZipMember& m : files) {
        if (m.name == f->name) return &m.bytes;
    }
    return nullptr;
}

bool ReadPackage(std::span<const uint8_t> file, Package& package, std::string& problem) {
    package = Package{};
    // Takes its text by value because one call passes `problem` itself, and because the texts
    // built from package.manifest must outlive the reset.
    const auto refuse = [&](std::string why) {
        problem = std::move(why);
        package = Package{};
        return false;
    };
    std::vector<ZipMember> members;
    if (!ReadZip(file, members, problem)) return false;
    const auto named = [&](const std::string& name) -> ZipMember* {
        for (ZipMember& m : members) {
            if (m.name == name) return &m;
        }
        return nullptr;
    };
    ZipMember* manifest = named(kManifestName);
    if (manifest == nullptr) return refuse("holds no manifest.json: it is not a firmware package");
    if (!ParseManifest(manifest->bytes, package.manifest, problem)) return refuse(problem);
    package.manifestBytes = manifest->bytes;
    // Only the signature's form is checked here. A missing one leaves the package unsigned, but
    // one that does not parse refuses the whole package.
    if (ZipMember* sig = named(kSignatureName)) {
        std::string why;
        if (!ParseSignature(std::string(sig->bytes.begin(), sig->bytes.end()), package.signature,
                            why))
            return refuse(std::string(kSignatureName) + " " + why);
        package.signedPackage = true;
    }
    // No member may go unlisted; the next loop checks the other direction, that each listed file
    // is there.
    for (const ZipMember& m : members) {
        if (m.name == kManifestName || m.name == kSignatureName) continue;
        const auto listed = std::ranges::find(package.manifest.files, m.name, &ManifestFile::name);
        if (listed == package.manifest.files.end())
            return refuse(fmt::format("member '{}' is not named by the manifest", m.name));
    }
    for (const ManifestFile& f : package.manifest.files) {
        ZipMember* m = named(f.name);
        if (m == nullptr)
            return refuse(fmt::format("the manifest names '{}', which it lacks", f.name));
        // The size comes first, so a cut or padded member is reported by its byte counts.
        if (m->bytes.size() != f.size) {
            return refuse(
                fmt::format("member '{}' is {} bytes, not the {} of the manifest: altered", f.name,
                            m->bytes.size(), f.size));
        }
        if (HexOf(Sha256(m->bytes)) != f.sha256)
            return refuse(
                fmt::format("member '{}' does not have the manifest's SHA-256: altered", f.name));
        package.files.push_back(std::move(*m));
    }
    // Bytes looks in package.files, so this and the image checks must come after the loop that
    // fills it.
    const auto* sums = package.Bytes(kRoleSums);
    if (std::string(sums->begin(), sums->end()) != SumsText(package.manifest))
        return refuse("SHA256SUMS does not list the manifest's digests");
    const ImageVerdict fw = CheckFwImage(*package.Bytes(kRoleFw));
    if (!fw.ok) {
        return refuse(fmt::format("its F/W BIN file '{}' is rejected: {}",
                                  package.manifest.File(kRoleFw)->name, ImageProblem(fw)));
    }
    // The version in the image is compared with the manifest's, since RecordOf reports the
    // manifest's.
    if (fw.fwVersion != package.manifest.fwVersion) {
        return refuse(fmt::format("its F/W BIN file is v{}, but the manifest says v{}",
                                  PackageVersionText(fw.fwVersion),
                                  PackageVersionText(package.manifest.fwVersion)));
    }
    // A package without a driver file gives null here and skips the check.
    if (const auto* driver = package.Bytes(kRoleDriver)) {
        const ImageVerdict d = CheckDriverImage(*driver);
        if (!d.ok) {
            return refuse(fmt::format("its ISP driver file '{}' is rejected: {}",
                                      package.manifest.File(kRoleDriver)->name, ImageProblem(d)));
        }
    }
    package.sha256 = HexOf(Sha256(file));
    return true;
}

SignatureVerdict CheckTrust(const Package& package, const TrustedKeys& keys) {
    SignatureVerdict v;
    if (!package.signedPackage) {
        v.keyId = "unsigned";
        v.text = "unsigned: it has no manifest.json.minisig";
        return v;
    }
    // Filled before the key is looked up, so an untrusted or invalid verdict carries the id and
    // comment too, as the file claims them.
    v.keyId = KeyIdText(package.signature.keyId);
    v.trustedComment = package.signature.trustedComment;
    const TrustedKey* key = keys.Find(package.signature.keyId);
    if (key == nullptr) {
        v.state = SignatureState::Untrusted;
        v.text = fmt::format("signed by key {}, which is not a trusted key", v.keyId);
        return v;
    }
    v.keyFile = ToUtf8(key->file);
    // The signature covers the manifest's bytes as read. The files are covered through the SHA-256
    // digests in it, which ReadPackage has compared.
    if (const std::string why = CheckSignature(package.signature, key->key, package.manifestBytes);
        !why.empty()) {
        v.state = SignatureState::Invalid;
        v.text = fmt::format("the signature by key {} {}", v.keyId, why);
        return v;
    }
    v.state = SignatureState::Trusted;
    v.text = fmt::format("signed by trusted key {} ({})", v.keyId, v.keyFile);
    return v;
}

// Carries the key id but not the state, so a record alone does not tell a trusted signature from
// an invalid one.
PackageRecord RecordOf(const Package& package, const SignatureVerdict& verdict) {
    return {package.manifest.name, PackageVersionText(package.manifest.fwVersion), package.sha256,
            verdict.keyId};
}

}  // namespace sorv
