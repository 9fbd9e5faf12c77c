/*
 * Turns a package's manifest from JSON bytes into a Manifest and back, and writes the checksum
 * list that goes with it. Parsing runs in two stages: the JSON parser's callback looks for
 * repeated field names, then Read checks and copies field by field, throwing Fail at the first
 * broken rule. ParseManifest catches that and hands back a message and an emptied manifest, so a
 * caller sees either a fully checked manifest or none. Versions travel as one 32-bit number, with
 * text forms at the edges.
 */
#include "images/package_manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "images/package_zip.h"

namespace sorv {
namespace {

using nlohmann::json;

// Counted in bytes, not characters: a letter that takes two bytes in UTF-8 counts twice.
constexpr size_t kMaxTextBytes = 200;
constexpr size_t kMaxChips = 32;

// Every key a format 1 manifest may hold, so that a misspelt requirement is
// refused rather than silently ignored.
constexpr const char* kTopKeys[] = {"format",   "name",     "fwVersion",    "chips", "iromAllowed",
                                    "oldestFw", "newestFw", "driverNeeded", "files"};
// Just the model is required; a chip without the other two has them unset.
constexpr const char* kChipKeys[] = {"model", "variant", "cut"};
constexpr const char* kFileKeys[] = {"name", "role", "size", "sha256"};
constexpr const char* kRoles[] = {kRoleDriver, kRoleFw, kRoleNotes, kRoleSums};

// Carries a refusal out of the nested checks; ParseManifest catches it, so it does not leave this
// file.
struct Fail {
    std::string why;
};

// Returns a reference into the object, which must outlive it. The type must match exactly: for an
// unsigned number, -1, 1.0 and "1" are all refused. The caller's `what` words the expected type
// for the message.
const json& Field(const json& object, const char* key, json::value_t type, const char* what,
                  const std::string& where) {
    if (!object.contains(key)) throw Fail{fmt::format("{} has no \"{}\"", where, key)};
    const json& v = object.at(key);
    const bool ok =
        type == json::value_t::number_unsigned ? v.is_number_unsigned() : v.type() == type;
    if (!ok) throw Fail{fmt::format("{}: \"{}\" must be {}", where, key, what)};
    return v;
}

std::string Text(const json& object, const char* key, const std::string& where,
                 size_t maxBytes = kMaxTextBytes) {
    const std::string s = Field(object, key, json::value_t::string, "a text", where);
    if (s.empty() || s.size() > maxBytes)
        throw Fail{fmt::format("{}: \"{}\" must be 1 to {} bytes", where, key, maxBytes)};
    if (HasControlCharacter(s))
        throw Fail{fmt::format("{}: \"{}\" holds a control character", where, key)};
    return s;
}

// Works on one level; Read calls it anew for the top object, each chip and each file.
void OnlyKeys(const json& object, std::span<const char* const> keys, const std::string& where) {
    for (const auto& [key, value] : object.items()) {
        if (std::ranges::find(keys, key) == keys.end())
            throw Fail{fmt::format("{} has an unknown field \"{}\"", where, key)};
    }
}

uint32_t Version(const json& object, const char* key, const std::string& where) {
    const std::string text = Text(object, key, where);
    const auto v = ParsePackageVersion(text);
    if (!v) throw Fail{fmt::format("{}: \"{}\" is not a version MAJOR.MINOR.BUILD", where, key)};
    return *v;
}

// Upper case is refused, so a digest has one spelling, the one HexOf writes.
bool IsHexDigest(const std::string& s) {
    return s.size() == 64 && std::ranges::all_of(s, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

void Read(const json& doc, Manifest& m) {
    if (!doc.is_object()) throw Fail{"is not a JSON object"};
    if (!doc.contains("format")) throw Fail{"has no \"format\""};
    const json& format = doc.at("format");
    // Checked before the unknown fields, so that a manifest of another format is reported as such
    // and not for a field that format may have added. The value is dumped as JSON because it may
    // be of any type here.
    if (!format.is_number_integer() || format.get<int64_t>() != kManifestFormat) {
        throw Fail{
            fmt::format("is of format version {}, which this tool does not read (it reads "
                        "{}): a newer tool may",
                        format.dump(), kManifestFormat)};
    }
    OnlyKeys(doc, kTopKeys, "the manifest");
    const std::string top = "the manifest";
    m.name = Text(doc, "name", top);
    m.fwVersion = Version(doc, "fwVersion", top);
    const json& chips = Field(doc, "chips", json::value_t::array, "a list of chips", top);
    if (chips.empty() || chips.size() > kMaxChips)
        throw Fail{fmt::format("the manifest: \"chips\" must name 1 to {} chips", kMaxChips)};
    // Messages count chips and files from 1, the index from 0.
    for (size_t k = 0; k < chips.size(); ++k) {
        const std::string where = fmt::format("the manifest's chip {}", k + 1);
        const json& c = chips[k];
        if (!c.is_object()) throw Fail{where + " is not an object"};
        OnlyKeys(c, kChipKeys, where);
        ChipRequirement r{Text(c, "model", where), std::nullopt, std::nullopt};
        if (c.contains("variant")) r.variant = Text(c, "variant", where);
        if (c.contains("cut")) r.cut = Text(c, "cut", where);
        m.chips.push_back(std::move(r));
    }
    m.iromAllowed =
        Field(doc, "iromAllowed", json::value_t::boolean, "true or false", top).get<bool>();
    if (doc.contains("oldestFw")) m.oldest = Version(doc, "oldestFw", top);
    if (doc.contains("newestFw")) m.newest = Version(doc, "newestFw", top);
    // Packed versions compare as plain numbers because the major part is highest: 1.10.0 is
    // 0x010A0000, above 1.9.0 at 0x01090000. Equal bounds are allowed and admit a single version.
    if (m.oldest && m.newest && *m.oldest > *m.newest)
        throw Fail{"the manifest: \"oldestFw\" is newer than \"newestFw\""};
    m.driverNeeded =
        Field(doc, "driverNeeded", json::value_t::boolean, "true or false", top).get<bool>();
    const json& files = Field(doc, "files", json::value_t::array, "a list of files", top);
    // An empty list gets past this line and is refused below for want of a fw file.
    if (files.size() > kMaxMembers) throw Fail{"the manifest names too many files"};
    for (size_t k = 0; k < files.size(); ++k) {
        const std::string where = fmt::format("the manifest's file {}", k + 1);
        const json& f = files[k];
        if (!f.is_object()) throw Fail{where + " is not an object"};
        OnlyKeys(f, kFileKeys, where);
        ManifestFile file;
        file.name = Text(f, "name", where, 255);
        if (const std::string why = MemberNameProblem(file.name); !why.empty())
            throw Fail{fmt::format("{} ('{}') {}", where, file.name, why)};
        // Neither may be listed; a manifest, for one, would have to contain its own digest.
        if (file.name == kManifestName || file.name == kSignatureName)
            throw Fail{fmt::format("{} is named as the manifest or its signature", where)};
        file.role = Text(f, "role", where);
        if (std::ranges::find(kRoles, file.role) == std::end(kRoles))
            throw Fail{fmt::format("{}: \"role\" must be driver, fw, notes or sums", where)};
        file.size = Field(f, "size", json::value_t::number_unsigned, "a number of bytes", where)
                        .get<uint64_t>();
        file.sha256 = Text(f, "sha256", where);
        if (!IsHexDigest(file.sha256))
            throw Fail{fmt::format("{}: \"sha256\" must be 64 lower-case hex digits", where)};
        // Names and roles must both be unique. With one file per role, File(role) has a single
        // answer, and no more files get through than kRoles has entries.
        for (const ManifestFile& other : m.files) {
            if (other.name == file.name)
                throw Fail{fmt::format("the manifest names '{}' twice", file.name)};
            if (other.role == file.role)
                throw Fail{fmt::format("the manifest has two files of role {}", file.role)};
        }
        m.files.push_back(std::move(file));
    }
    // The checks from here on compare fields with one another, so they need the whole file list
    // read first.
    if (m.File(kRoleFw) == nullptr) throw Fail{"the manifest names no F/W BIN file (role fw)"};
    if (m.File(kRoleSums) == nullptr || m.File(kRoleSums)->name != kSumsName)
        throw Fail{"the manifest names no SHA256SUMS file (role sums)"};
    // The flag and the list must agree both ways: needed without a driver, and a driver without
    // the flag, are each refused.
    if (m.driverNeeded != (m.File(kRoleDriver) != nullptr))
        throw Fail{m.driverNeeded ? "the manifest says an ISP driver is needed but names none"
                                  : "the manifest names an ISP driver but says none is needed"};
    // The check above has tied the flag to the list, so a false flag here means that no driver is
    // listed.
    if (m.iromAllowed && !m.driverNeeded)
        throw Fail{
            "the manifest allows a chip in iROM mode, which needs an ISP driver, but "
            "names none"};
}

}  // namespace

// Without the cast, bytes from 0x80 up could be negative and pass for C0 controls. U+0085, the
// bytes C2 85, is found, while U+00E9, C3 A9, is let through.
bool HasControlCharacter(const std::string& text) {
    for (size_t k = 0; k < text.size(); ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        // C0, DEL, and C1 (U+0080..U+009F, 0xC2 0x80..0x9F in UTF-8).
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && k + 1 < text.size() && static_cast<unsigned char>(text[k + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[k + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// Null when no file has the role. The pointer goes into files and is void once that vector
// changes.
const ManifestFile* Manifest::File(const char* role) const {
    for (const ManifestFile& f : files) {
        if (f.role == role) return &f;
    }
    return nullptr;
}

// The lowest byte is not shown: 0x01020300 gives 1.2.3.
std::string PackageVersionText(uint32_t version) {
    return fmt::format("{}.{}.{}", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF);
}

// Each part is shifted in from the right: 1.2.3 grows from 0x01 to 0x0102 to 0x010203, and the
// final shift makes it 0x01020300, the layout that CheckFwImage builds.
std::optional<uint32_t> ParsePackageVersion(const std::string& text) {
    uint32_t value = 0;
    int parts = 0;
    size_t at = 0;
    while (parts < 3) {
        size_t end = at;
        // Three digits at most keep std::stoi far from overflow. In 0001.2.3 the fourth digit then
        // stands where a dot must be, and the text is refused.
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 3)
            ++end;
        // Catches an empty part, as in 1..3 or an empty text.
        if (end == at) return std::nullopt;
        const int n = std::stoi(text.substr(at, end - at));
        if (n > 255) return std::nullopt;
        value = value << 8 | static_cast<uint32_t>(n);
        ++parts;
        if (parts < 3) {
            if (end >= text.size() || text[end] != '.') return std::nullopt;
            ++end;
        }
        at = end;
    }
    // Refuses anything after the third part, as in 1.2.3.4.
    if (at != text.size()) return std::nullopt;
    return value << 8;
}

bool ParseManifest(std::span<const uint8_t> bytes, Manifest& manifest, std::string& problem) {
    // Cleared at the start, so the early returns below also leave nothing of an earlier manifest.
    manifest = Manifest{};
    // nlohmann keeps the last of two equal keys where another reader may
    // keep the first: a manifest that names a field twice is refused.
    std::vector<std::vector<std::string>> open;
    std::string twice;
    // Keeps one list of names for each object still open, the innermost last. The same name in two
    // chips is therefore fine, and twice in one chip is not.
    const json::parser_callback_t keys = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            open.emplace_back();
        } else if (event == json::parse_event_t::object_end && !open.empty()) {
            open.pop_back();
        } else if (event == json::parse_event_t::key && !open.empty() && parsed.is_string()) {
            const std::string key = parsed.get<std::string>();
            // The first repeated name is kept for the message; later ones do not replace it.
            if (std::ranges::find(open.back(), key) != open.back().end() && twice.empty())
                twice = key;
            open.back().push_back(key);
        }
        // False would drop the value just parsed from the document.
        return true;
    };
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
    const json doc = json::parse(bytes.begin(), bytes.end(), keys, false);
    if (doc.is_discarded()) {
        problem = "the manifest is not JSON";
        return false;
    }
    if (!twice.empty()) {
        problem = fmt::format("the manifest names the field \"{}\" twice", twice);
        return false;
    }
    try {
        Read(doc, manifest);
    } catch (const Fail& f) {
        // Some texts lack their subject: "is not a JSON object" gets it here, while "the
        // manifest's chip 2 ..." already has it.
        problem = f.why.starts_with("the manifest") ? f.why : "the manifest " + f.why;
        // Read fills the manifest as it goes, so a refusal halfway would leave the first fields
        // set.
        manifest = Manifest{};
        return false;
    } catch (const json::exception&) {
        problem = "the manifest has a field of the wrong type";
        manifest = Manifest{};
        return false;
    }
    return true;
}

std::string ManifestText(const Manifest& m) {
    // nlohmann's objects keep their keys sorted: one order on every machine.
    json chips = json::array();
    for (const ChipRequirement& c : m.chips) {
        json j = {{"model", c.model}};
        // An unset option is left out, not written as null, which Text would refuse on reading.
        if (c.variant) j["variant"] = *c.variant;
        if (c.cut) j["cut"] = *c.cut;
        chips.push_back(j);
    }
    json files = json::array();
    for (const ManifestFile& f : m.files)
        files.push_back(
            {{"name", f.name}, {"role", f.role}, {"size", f.size}, {"sha256", f.sha256}});
    json doc = {{"format", m.format},
                {"name", m.name},
                {"fwVersion", PackageVersionText(m.fwVersion)},
                {"chips", chips},
                {"iromAllowed", m.iromAllowed},
                {"driverNeeded", m.driverNeeded},
                {"files", files}};
    if (m.oldest) doc["oldestFw"] = PackageVersionText(*m.oldest);
    if (m.newest) doc["newestFw"] = PackageVersionText(*m.newest);
    // dump throws if a text is not valid UTF-8, so this function can throw too.
    return doc.dump(2) + "\n";
}

// Digest, two spaces and name is the line format sha256sum checks. The sums file itself is
// skipped, since its digest would depend on its own text.
std::string SumsText(const Manifest& m) {
    std::string text;
    for (const ManifestFile& f : m.files) {
        if (f.role != kRoleSums) text += f.sha256 + "  " + f.name + "\n";
    }
    return text;
}

}  // namespace sorv
