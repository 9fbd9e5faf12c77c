/*
 * Builds a package in two steps with the signing in between: PackageFiles completes the manifest's
 * file list, and WritePackage zips the finished manifest text, its signature if any, and the
 * files.
 */
#include "images/package_writer.h"

#include <fmt/format.h>

#include "images/package_crypto.h"

namespace sorv {

// roles[k] belongs to files[k], so `roles` must be at least as long as `files`.
std::vector<ZipMember> PackageFiles(Manifest& manifest, std::vector<ZipMember> files,
                                    const std::vector<std::string>& roles) {
    manifest.files.clear();
    for (size_t k = 0; k < files.size(); ++k) {
        manifest.files.push_back(
            {files[k].name, roles[k], files[k].bytes.size(), HexOf(Sha256(files[k].bytes))});
    }
    // Made before its own entry is added, as that entry needs the size and digest of this text.
    const std::string sums = SumsText(manifest);
    ZipMember sumsMember{kSumsName, std::vector<uint8_t>(sums.begin(), sums.end())};
    manifest.files.push_back(
        {kSumsName, kRoleSums, sumsMember.bytes.size(), HexOf(Sha256(sumsMember.bytes))});
    files.push_back(std::move(sumsMember));
    return files;
}

std::vector<uint8_t> WritePackage(const std::vector<uint8_t>& manifestBytes,
                                  const std::optional<std::string>& signatureText,
                                  const std::vector<ZipMember>& files, int64_t epochSeconds) {
    // The manifest goes in as the bytes given, since a signature over them would not fit a rebuilt
    // text.
    std::vector<ZipMember> members{{kManifestName, manifestBytes}};
    if (signatureText) {
        members.push_back(
            {kSignatureName, std::vector<uint8_t>(signatureText->begin(), signatureText->end())});
    }
    members.insert(members.end(), files.begin(), files.end());
    return WriteZip(members, epochSeconds);
}

std::string DefaultTrustedComment(int64_t epochSeconds) {
    return fmt::format("timestamp:{}\tfile:{}\thashed", epochSeconds, kManifestName);
}

}  // namespace sorv
