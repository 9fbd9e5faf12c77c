/*
 * Reads and writes zip archives held in memory. ReadZip works backwards, from the end record to
 * the central directory and from there to each local header, and unpacks only after the whole
 * layout has passed: members must fill the file up to the directory with no gap or overlap.
 * WriteZip makes the plainest form of this, stored members with no extra fields, so that the same
 * members and time give the same bytes.
 */
#include "images/package_zip.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace sorv {
namespace {

// The records of the zip format (APPNOTE), little-endian.
constexpr uint32_t kLocalSig = 0x04034b50;
// Little-endian in the file, so its bytes there are 'P', 'K', 1, 2.
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t kDescriptorSize = 12;  // CRC-32, packed and unpacked size
// This and the next two are the fixed parts of the records; names, extra fields and comments come
// on top.
constexpr uint32_t kLocalSize = 30;
constexpr uint32_t kCentralSize = 46;
constexpr uint32_t kEndSize = 22;
// The end record gives its comment's length in 16 bits, which bounds how far back ReadZip must
// search.
constexpr uint32_t kMaxComment = 0xFFFF;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMethodStore = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kVersionNeeded = 10;
// The high byte, 3, says that the attributes are Unix ones; the low byte is the zip version, 3.0.
constexpr uint16_t kMadeByUnix = 3 << 8 | 30;
// Octal, as Unix modes are written: the top four of a mode's 16 bits give the file type.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixRegular = 0100000;
constexpr uint32_t kUnixLink = 0120000;
constexpr uint32_t kPlainFileMode = 0100644;
constexpr uint32_t kDosFolder = 0x10;
constexpr size_t kMaxNameBytes = 255;

// Does no bounds check: the caller must have made sure that b[at + 1] exists, and for Le32 b[at +
// 3].
uint16_t Le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(Le16(b, at)) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}
// Writes the low 16 bits and drops the rest, which Put32 relies on for its upper half.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

uint32_t Crc32(std::span<const uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GB at a time; a member is far smaller.
    return static_cast<uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

// One member as the central directory describes it. dataStart and stop are worked out later from
// the local header, in 64 bits because the sums can pass 32.
struct Entry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t packed = 0;
    uint32_t size = 0;
    uint32_t local = 0;
    uint64_t dataStart = 0;
    uint64_t stop = 0;  // past its data and its data descriptor, if any
};

// Inflates exactly `size` bytes from `packed`, never writing more: a member
// that would give more is a bomb, one that gives less is damaged.
bool Inflate(std::span<const uint8_t> packed, uint32_t size, std::vector<uint8_t>& out,
             std::string& why) {
    // The full size is allocated at once, so the caller must have limited `size` first; ReadZip
    // does so with kMaxMemberBytes.
    out.assign(size, 0);
    z_stream z{};
    // Negative window bits mean raw deflate data, which is what a zip holds: no zlib header or
    // checksum around it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        why = "cannot be inflated (zlib did not start)";
        return false;
    }
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.data();
    z.avail_out = size;
    // All the input and all the output room are given at once, so a sound stream ends in this one
    // call.
    int rc = inflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    // Output full but the stream not ended: see whether more would come.
    if (rc != Z_STREAM_END && z.avail_out == 0) {
        // One spare byte of room. If it gets filled, the data is longer than its entry says; if
        // not, zlib had the chance to read the end of the stream. A member of size 0 starts with
        // no room and can come this way too.
        uint8_t probe = 0;
        z.next_out = &probe;
        z.avail_out = 1;
        rc = inflate(&z, Z_FINISH);
        if (z.avail_out == 0) {
            inflateEnd(&z);
            why = fmt::format("inflates to more than the {} bytes its entry says", size);
            return false;
        }
    }
    const uLong used = z.total_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != size) {
        why = fmt::format("is damaged: its deflated data gives {} of the {} bytes its entry says",
                          produced, size);
        return false;
    }
    // The stream ended before the packed data did. Such leftover bytes would otherwise go
    // unnoticed, as the size and CRC-32 cover only the output.
    if (used != packed.size()) {
        why = "is damaged: bytes follow the end of its deflated data";
        return false;
    }
    return true;
}

// Control characters are shown as escapes, a line feed as \x0a, so the name of a refused member
// can stand in a message.
std::string Quoted(const std::string& name) {
    std::string shown;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        shown += (u < 0x20 || u == 0x7F) ? fmt::format("\\x{:02x}", u) : std::string(1, c);
    }
    return "member '" + shown + "'";
}

}  // namespace

// Gives the first problem found, or an empty text for a plain file name. The empty name is refused
// first because front() and back() below need a character.
std::string MemberNameProblem(const std::string& name) {
    if (name.empty()) return "has no name";
    if (name.size() > kMaxNameBytes) return "has a name longer than 255 bytes";
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return "has a control character in its name";
        if (c == '\\') return "has a backslash in its name (a folder on Windows)";
    }
    // Looks at each part between slashes; min turns "not found" into the end of the name. In
    // "a/../b" the second part runs from 2 to 4 and is refused, while a part such as "..." is
    // three long and passes.
    for (size_t at = 0; at <= name.size();) {
        const size_t slash = std::min(name.find('/', at), name.size());
        if (name.compare(at, slash - at, "..") == 0 && slash - at == 2)
            return "climbs out of the package (..)";
        at = slash + 1;
    }
    if (name.front() == '/') return "has an absolute name";
    // A letter and a colon in front, as in "C:x", which Windows reads as a path on that drive.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return "names a drive";
    if (name.back() == '/') return "is a folder";
    if (name.find('/') != std::string::npos) return "is inside a folder (a package has none)";
    if (name == ".") return "names the package's own folder";
    return "";
}

// On false `members` is empty and `problem` has the reason. On true the members are in the
// directory's order, which need not be the order of their data.
bool ReadZip(std::span<const uint8_t> archive, std::vector<ZipMember>& members,
             std::string& problem) {
    members.clear();
    const auto refuse = [&](std::string why) {
        problem = std::move(why);
        members.clear();
        return false;
    };
    if (archive.size() > kMaxPackageBytes)
        return refuse(
            fmt::format("is larger than a package may be ({} MB)", kMaxPackageBytes >> 20));
    // Also keeps the subtraction of kEndSize below from wrapping round.
    if (archive.size() < kEndSize) return refuse("is too short to be a zip (truncated?)");
    // The end record is the last one: its comment runs to the file's end.
    size_t end = SIZE_MAX;
    // The first place an end record can start. For 100000 bytes that is 100000 - 22 - 65535 =
    // 34443.
    const size_t lowest =
        archive.size() > kEndSize + kMaxComment ? archive.size() - kEndSize - kMaxComment : 0;
    // Starts at size - 22 and goes down to `lowest` itself; the test comes before the decrement,
    // so it ends properly at 0 as well.
    for (size_t at = archive.size() - kEndSize + 1; at-- > lowest;) {
        // The comment length must lead exactly to the end of the file, so the signature's four
        // bytes alone do not make an end record.
        if (Le32(archive, at) == kEndSig &&
            at + kEndSize + Le16(archive, at + 20) == archive.size()) {
            end = at;
            break;
        }
    }
    if (end == SIZE_MAX) return refuse("is not a zip, or is truncated: it has no end record");
    const uint16_t disk = Le16(archive, end + 4);
    const uint16_t centralDisk = Le16(archive, end + 6);
    const uint16_t onDisk = Le16(archive, end + 8);
    const uint16_t count = Le16(archive, end + 10);
    const uint32_t centralSize = Le32(archive, end + 12);
    const uint32_t centralStart = Le32(archive, end + 16);
    // A field with all bits set means that the real value is in a ZIP64 record.
    if (count == 0xFFFF || centralSize == 0xFFFFFFFF || centralStart == 0xFFFFFFFF)
        return refuse("uses ZIP64, which a package never needs");
    if (disk != 0 || centralDisk != 0 || onDisk != count)
        return refuse("spans several disks; a package is one file");
    if (count > kMaxMembers)
        return refuse(fmt::format("has {} members; a package has at most {}", count, kMaxMembers));
    // Added in 64 bits, as two 32-bit values could wrap to a small sum. Together with the next
    // test this pins the directory's end to the end record.
    if (uint64_t{centralStart} + centralSize > end)
        return refuse("is truncated or damaged: its directory lies outside the file");
    if (uint64_t{centralStart} + centralSize != end)
        return refuse("is damaged: bytes lie between its directory and its end record");

    std::vector<Entry> entries;
    size_t at = centralStart;
    const size_t centralEnd = uint64_t{centralStart} + centralSize;
    for (uint16_t k = 0; k < count; ++k) {
        // The whole fixed part must lie inside the directory before any field of it is read.
        if (at + kCentralSize > centralEnd || Le32(archive, at) != kCentralSig)
            return refuse("is damaged: its directory is cut short");
        Entry e;
        const uint16_t madeBy = Le16(archive, at + 4);
        e.flags = Le16(archive, at + 8);
        e.method = Le16(archive, at + 10);
        e.crc = Le32(archive, at + 16);
        e.packed = Le32(archive, at + 20);
        e.size = Le32(archive, at + 24);
        const uint16_t nameLength = Le16(archive, at + 28);
        const uint16_t extraLength = Le16(archive, at + 30);
        const uint16_t commentLength = Le16(archive, at + 32);
        const uint16_t startDisk = Le16(archive, at + 34);
        const uint32_t external = Le32(archive, at + 38);
        e.local = Le32(archive, at + 42);
        // Name, extra field and comment follow the fixed part; the next entry starts after all
        // three.
        const size_t next = at + kCentralSize + nameLength + extraLength + commentLength;
        if (next > centralEnd) return refuse("is damaged: its directory is cut short");
        e.name.assign(reinterpret_cast<const char*>(archive.data() + at + kCentralSize),
                      nameLength);
        at = next;
        // Quoted before the name is checked, since the name may be refused for its control
        // characters.
        const std::string who = Quoted(e.name);
        if (const std::string why = MemberNameProblem(e.name); !why.empty())
            return refuse(who + " " + why);
        const bool unix = (madeBy >> 8) == 3;
        // Only a Unix entry has a mode in the upper 16 bits. A type of 0 means that none was
        // recorded and is let through below, while the DOS folder bit counts for every system.
        const uint32_t type = (external >> 16) & kUnixTypeMask;
        if (unix && type == kUnixLink) return refuse(who + " is a link");
        if ((unix && type != 0 && type != kUnixRegular) || (external & kDosFolder) != 0)
            return refuse(who + " is not a plain file");
        if ((e.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0)
            return refuse(who + " is encrypted");
        if (e.method != kMethodStore && e.method != kMethodDeflate)
            return refuse(
                fmt::format("{} is compressed by method {}; a package stores or "
                            "deflates",
                            who, e.method));
        if (e.size == 0xFFFFFFFF || e.packed == 0xFFFFFFFF || e.local == 0xFFFFFFFF ||
            startDisk == 0xFFFF)
            return refuse(who + " uses ZIP64, which a package never needs");
        // This limit holds before Inflate allocates the size that the entry claims.
        if (e.size > kMaxMemberBytes)
            return refuse(fmt::format("{} is larger than a package's member may be ({} MB)", who,
                                      kMaxMemberBytes >> 20));
        // Stored data is the content itself, so the two sizes must agree; nothing compares them
        // again when the bytes are copied out.
        if (e.method == kMethodStore && e.packed != e.size)
            return refuse(who + " is damaged: stored with two different sizes");
        for (const Entry& other : entries) {
            // Letter case is ignored, as "Notes.txt" and "notes.txt" are one file on many systems.
            // Comparing with all earlier entries stays cheap because kMaxMembers bounds the count.
            const bool same = std::ranges::equal(other.name, e.name, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            });
            if (same) return refuse(who + " appears twice");
        }
        entries.push_back(std::move(e));
    }
    // The count may run out before the directory does; bytes left over refuse the file.
    if (at != centralEnd) return refuse("is damaged: its directory has bytes no entry holds");
    // Each member is within its own limit by now, but many together could still be too much. The
    // sum is known before anything is inflated.
    uint64_t unpacked = 0;
    for (const Entry& e : entries)
        unpacked += e.size;
    if (unpacked > kMaxPackageBytes) {
        return refuse(fmt::format("would unpack to more than a package may hold ({} MB)",
                                  kMaxPackageBytes >> 20));
    }

    // Each member's data lies before the directory and apart from the others'.
    for (Entry& e : entries) {
        const std::string who = Quoted(e.name);
        // The header's fixed 30 bytes must lie before the directory, or the reads below could
        // leave the members' area.
        if (uint64_t{e.local} + kLocalSize > centralStart || Le32(archive, e.local) != kLocalSig)
            return refuse(who + " is damaged or truncated: no local header where its entry says");
        const uint16_t flags = Le16(archive, e.local + 6);
        const uint16_t method = Le16(archive, e.local + 8);
        const uint16_t nameLength = Le16(archive, e.local + 26);
        const uint16_t extraLength = Le16(archive, e.local + 28);
        // Uses the local header's own extra length, which may differ from the directory's.
        e.dataStart = uint64_t{e.local} + kLocalSize + nameLength + extraLength;
        if (e.dataStart + e.packed > centralStart)
            return refuse(who + " is truncated: its data runs past the end of the members");
        const std::string localName(
            reinterpret_cast<const char*>(archive.data() + e.local + kLocalSize), nameLength);
        // The name, the method and the flags are given twice and must agree; only the descriptor
        // and UTF-8 flags may differ.
        if (localName != e.name || method != e.method ||
            (flags & ~(kFlagDescriptor | kFlagUtf8)) != (e.flags & ~(kFlagDescriptor | kFlagUtf8)))
            return refuse(who + " is damaged: its local header differs from its entry");
        // With a descriptor the sizes come after the data and the header need not have them, so
        // they are compared only without one.
        if ((flags & kFlagDescriptor) == 0 &&
            (Le32(archive, e.local + 14) != e.crc || Le32(archive, e.local + 18) != e.packed ||
             Le32(archive, e.local + 22) != e.size))
            return refuse(who + " is damaged: its local header gives other sizes than its entry");
        // Header at 0, a 5-byte name, no extra field and 10 packed bytes: the data starts at 35
        // and stops at 45. A descriptor with its signature moves the stop to 45 + 4 + 12 = 61.
        e.stop = e.dataStart + e.packed;
        if ((flags & kFlagDescriptor) != 0) {
            // Its sizes follow the data, with or without the descriptor's
            // signature, and say what the entry says.
            const bool signature =
                e.stop + 4 <= centralStart && Le32(archive, e.stop) == kDescriptorSig;
            const uint64_t fields = e.stop + (signature ? 4 : 0);
            if (fields + kDescriptorSize > centralStart || Le32(archive, fields) != e.crc ||
                Le32(archive, fields + 4) != e.packed || Le32(archive, fields + 8) != e.size)
                return refuse(who + " is damaged: its data descriptor differs from its entry");
            e.stop = fields + kDescriptorSize;
        }
    }
    // Pointers into `entries`, which must not grow from here on.
    std::vector<const Entry*> byOffset;
    for (const Entry& e : entries)
        byOffset.push_back(&e);
    std::ranges::sort(byOffset, {}, [](const Entry* e) { return e->local; });
    // Sorted by start, so comparing neighbours is enough: if two members overlap at all, some
    // neighbouring pair does.
    for (size_t k = 1; k < byOffset.size(); ++k) {
        if (byOffset[k]->local < byOffset[k - 1]->stop)
            return refuse(Quoted(byOffset[k]->name) + " overlaps another member's data");
    }
    // The members fill the file up to the directory: bytes no entry names
    // could hide another member from one reader and show it to another.
    for (size_t k = 0; k <= byOffset.size(); ++k) {
        // One more gap than there are members: before the first, between each two, and after the
        // last up to the directory. Members at 0 to 45 and 45 to 90 need a directory at 90; with
        // no members it must start at 0.
        const uint64_t from = k == 0 ? 0 : byOffset[k - 1]->stop;
        const uint64_t to = k == byOffset.size() ? centralStart : byOffset[k]->local;
        if (from != to)
            return refuse(
                fmt::format("is damaged: bytes {} to {} lie outside every member", from, to));
    }

    for (const Entry& e : entries) {
        const std::string who = Quoted(e.name);
        // Within the archive, since dataStart + packed was held below the directory's start above.
        const auto packed = archive.subspan(e.dataStart, e.packed);
        ZipMember m{e.name, {}};
        if (e.method == kMethodStore) {
            m.bytes.assign(packed.begin(), packed.end());
        } else {
            std::string why;
            if (!Inflate(packed, e.size, m.bytes, why)) return refuse(who + " " + why);
        }
        // The CRC-32 is over the unpacked bytes, so it is checked for stored and deflated members
        // alike.
        if (Crc32(m.bytes) != e.crc) return refuse(who + " is damaged: its CRC-32 does not match");
        members.push_back(std::move(m));
    }
    return true;
}

// One pass fills two buffers: `out` gets each member's local header and data, `central` its
// directory entry. The directory can be placed only after the last member, when its start is
// known.
std::vector<uint8_t> WriteZip(const std::vector<ZipMember>& members, int64_t epochSeconds) {
    // MS-DOS time, in UTC so that every machine writes the same bytes.
    constexpr int64_t k1980 = 315532800;
    constexpr int64_t k2107 = 4354819199;
    // The DOS date has seven bits for years counted from 1980, so times outside its range move to
    // the nearest end: 0 is written as the start of 1980.
    const std::time_t t = static_cast<std::time_t>(std::clamp(epochSeconds, k1980, k2107));
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    // Five bits of hours, six of minutes and five of two-second steps: 13:45:31 gives 26624 + 1440
    // + 15 = 28079, and the odd second is lost.
    const uint16_t dosTime =
        static_cast<uint16_t>(utc.tm_hour << 11 | utc.tm_min << 5 | utc.tm_sec / 2);
    // tm_year counts from 1900 and tm_mon from 0. A tm_year of 124, tm_mon of 2 and tm_mday of 5
    // give 22528 + 96 + 5 = 22629.
    const uint16_t dosDate =
        static_cast<uint16_t>((utc.tm_year - 80) << 9 | (utc.tm_mon + 1) << 5 | utc.tm_mday);

    std::vector<uint8_t> out;
    std::vector<uint8_t> central;
    for (const ZipMember& m : members) {
        const auto size = static_cast<uint32_t>(m.bytes.size());
        const uint32_t crc = Crc32(m.bytes);
        const bool ascii = std::ranges::all_of(
            m.name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // The flag says that the name is UTF-8; a plain ASCII name reads the same without it.
        const uint16_t flags = ascii ? 0 : kFlagUtf8;
        // Taken before the header is added, as the directory entry must point at the header's
        // first byte.
        const auto offset = static_cast<uint32_t>(out.size());
        // The 26 bytes that a local header and a directory entry share, in the same order. Using
        // one function for both keeps them equal, which ReadZip demands.
        const auto common = [&](std::vector<uint8_t>& to) {
            Put16(to, kVersionNeeded);
            Put16(to, flags);
            Put16(to, kMethodStore);
            Put16(to, dosTime);
            Put16(to, dosDate);
            Put32(to, crc);
            // Packed and unpacked size, the same because the data is stored.
            Put32(to, size);
            Put32(to, size);
            Put16(to, static_cast<uint32_t>(m.name.size()));
            Put16(to, 0);  // no extra field: no time beyond the DOS one
        };
        Put32(out, kLocalSig);
        common(out);
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.insert(out.end(), m.bytes.begin(), m.bytes.end());

        Put32(central, kCentralSig);
        Put16(central, kMadeByUnix);
        common(central);
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        // The Unix mode goes in the upper 16 bits, marking a regular file; the DOS attributes
        // below stay 0.
        Put32(central, kPlainFileMode << 16);
        Put32(central, offset);
        central.insert(central.end(), m.name.begin(), m.name.end());
    }
    const auto centralStart = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    // The end record: two disk numbers, the count for this disk and for all, the directory's size
    // and start, and an empty comment. That makes 22 bytes, so ReadZip finds it at the first place
    // it looks.
    Put32(out, kEndSig);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(members.size()));
    Put16(out, static_cast<uint32_t>(members.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, centralStart);
    Put16(out, 0);
    return out;
}

}  // namespace sorv
