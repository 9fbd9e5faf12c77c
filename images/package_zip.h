#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sorv {

// A package is a plain zip: Explorer and unzip open it. Ours reads only what
// a package needs (stored or deflated regular files, no ZIP64, no
// encryption, one disk) and refuses the rest, all in memory.

// Bounds that no real package comes near: a F/W image is well under 2 MB.
inline constexpr uint64_t kMaxPackageBytes = 64u << 20;
inline constexpr uint32_t kMaxMemberBytes = 16u << 20;
inline constexpr uint32_t kMaxMembers = 16;

struct ZipMember {
    std::string name;  // as stored: UTF-8, '/' separated
    std::vector<uint8_t> bytes;
};

// Every member, in the archive's order; false with the reason (naming the
// member) when anything in the archive is not a package's.
bool ReadZip(std::span<const uint8_t> archive, std::vector<ZipMember>& members,
             std::string& problem);

// Why a member name is not a plain file name inside the archive (empty when
// it is one): nothing climbs out, nothing absolute, no drive, no folder.
std::string MemberNameProblem(const std::string& name);

// A zip of the members, stored, in the order given, each with the same time
// (seconds since 1970, UTC; before 1980 it is 1980-01-01) and the attributes
// of a plain file (0644): the same members always give the same bytes.
std::vector<uint8_t> WriteZip(const std::vector<ZipMember>& members, int64_t epochSeconds);

}  // namespace sorv
