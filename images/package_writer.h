#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "images/package_manifest.h"
#include "images/package_zip.h"

namespace sorv {

// A package's bytes: manifest.json, its signature when there is one, then
// the files in the manifest's order. The same inputs give the same bytes.

// Fills the manifest's files (driver, F/W, notes as given, then SHA256SUMS)
// and returns the members in that order.
std::vector<ZipMember> PackageFiles(Manifest& manifest, std::vector<ZipMember> driverFwNotes,
                                    const std::vector<std::string>& roles);

std::vector<uint8_t> WritePackage(const std::vector<uint8_t>& manifestBytes,
                                  const std::optional<std::string>& signatureText,
                                  const std::vector<ZipMember>& files, int64_t epochSeconds);

// minisign's own trusted comment, with the time of SOURCE_DATE_EPOCH.
std::string DefaultTrustedComment(int64_t epochSeconds);

}  // namespace sorv
