// Firmware packages: made, signed, checked and refused, by the command line
// as a user runs it. Every refusal leaves the chip unwritten: its trace holds
// no write.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "images/package_manifest.h"
#include "images/package_minisign.h"
#include "images/package_zip.h"
#include "platform/native_path.h"
#include "platform/utf8.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_records.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorv {
namespace {

using test::kFast;
using test::ProgramResult;
using Bytes = std::vector<uint8_t>;

// Test keys only, made by `minisign -G -W`: trusted through --keys alone.
constexpr char kTrustedPub[] =
    "untrusted comment: minisign public key 7FBD3664A6FC52AC\n"
    "RWSsUvymZDa9f2rtbpT2DwRJ2SMYMRrofiVBLU4eMD4KqWtyCsz+hAZn\n";
// The secret half of kTrustedPub. The pair must be replaced together, and the key ID
// 7FBD3664A6FC52AC with it, because the tests spell that ID out in expected refusals, JSON fields
// and event lines.
constexpr char kTrustedSec[] =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAArFL8pmQ2vX8lQ8bmtY"
    "KuPc0CgKoKCuncHvW1JhalHXfTO+AHIWZShGrtbpT2DwRJ2SMYMRrofiVBLU4eMD4KqWtyCsz+hAZnAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
// The second pair's public half. SetUp writes it to `otherkeys` and not to `keys`, so a signature
// by this pair is well formed but unknown under `--keys keys`, and taken under `--keys otherkeys`.
constexpr char kOtherPub[] =
    "untrusted comment: minisign public key 75BAF8D488AF7B76\n"
    "RWR2e6+I1Pi6dfB3WsmMjdmPn8xDv+3Pt9bwq0EZAnXIvLuMdAMMiGrA\n";
constexpr char kOtherSec[] =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAdnuviNT4unULXxSuwd"
    "tq2waG6Z9Yo/fKIhZYhGbebZjYpPcAphqdcfB3WsmMjdmPn8xDv+3Pt9bwq0EZAnXIvLuMdAMMiGrAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";

// Copies byte for byte by range, so zero bytes inside a zip or an image are kept and do not end
// the string.
std::string Text(const Bytes& b) {
    return {b.begin(), b.end()};
}
// The inverse of Text: the length comes from the string's size, so binary content survives the
// round trip.
Bytes BytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// A zip laid out by hand, so that a test can say what no writer of ours
// would: any method, sizes, attributes and names.
struct RawEntry {
    // Goes unchecked into both the local header and the directory record, which is how names such
    // as `../evil.bin` get into a zip.
    std::string name;
    Bytes data;  // as stored
    // The zip compression method: 0 is stored, 8 is deflate. A row that sets 8 must also put
    // deflated bytes in `data`.
    uint16_t method = 0;
    // The claimed unpacked size. RawZip never compares it with `data`, whose real length it writes
    // as the packed size, so a test can claim 17 MB for a few bytes.
    uint32_t size = 0;  // as the entries say
    // Written as given: RawZip computes no checksum, so whoever fills the entry decides whether it
    // is right.
    uint32_t crc = 0;
    // The upper 16 bits hold the Unix mode. The default is a regular file with rw-r--r--; the link
    // row puts 0120777, a symbolic link, there instead.
    uint32_t external = 0100644u << 16;
};
// An entry that tells the truth: method 0, the claimed size equal to the data's length, and the
// CRC-32 of those same bytes. Rows start from this and then falsify just the field they are about.
// Empty data is fine, as its CRC is 0.
RawEntry Stored(const std::string& name, const Bytes& data) {
    return {name, data, 0, static_cast<uint32_t>(data.size()),
            static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())))};
}
// One pass over the entries writes each local header with its data to `out` and collects the
// matching directory records in `central`. The directory is then appended, and a 22-byte end
// record closes the zip. Nothing is validated, and the tests that cut a zip apart rely on these
// record sizes: 30 bytes plus the name for a local header, 46 plus the name for a directory
// record.
Bytes RawZip(const std::vector<RawEntry>& entries) {
    Bytes out, central;
    // Appends the low `n` bytes of `v`, lowest first, as zip wants: 0x04034b50 over 4 bytes
    // becomes 50 4B 03 04. A value too wide for `n` bytes is cut without notice, and `n` may be at
    // most 4, since `v` has 32 bits.
    const auto put = [](Bytes& to, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            to.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (const RawEntry& e : entries) {
        // Taken before the local header is written, because the directory record must point at the
        // header's first byte. The first entry gets 0, the second 30 plus the first one's name and
        // data lengths.
        const auto offset = static_cast<uint32_t>(out.size());
        // The 26 bytes that a local header and a directory record have in common, from the version
        // needed to the extra field's length. Writing both through one lambda keeps them in
        // agreement, so a reader that compares them finds no difference a test did not intend.
        const auto fields = [&](Bytes& to) {
            put(to, 20, 2);
            // No flag bits: the entry is not encrypted, and its sizes stand in the header itself
            // and not in a descriptor after the data.
            put(to, 0, 2);
            put(to, e.method, 2);
            put(to, 0, 4);  // time and date
            put(to, e.crc, 4);
            // The packed size is always the real length of `data`. A reader can therefore still
            // step from one member to the next when `e.size` is a false claim.
            put(to, static_cast<uint32_t>(e.data.size()), 4);
            put(to, e.size, 4);
            put(to, static_cast<uint32_t>(e.name.size()), 2);
            // No extra field, so the name is followed directly by the data.
            put(to, 0, 2);
        };
        put(out, 0x04034b50, 4);
        fields(out);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
        put(central, 0x02014b50, 4);
        // The high byte, 3, names Unix as the host system. That is what gives the upper half of
        // the external attributes its meaning as a file mode, which the link row depends on.
        put(central, 0x031E, 2);
        fields(central);
        for (int field = 0; field < 3; ++field)
            put(central, 0, 2);  // comment, disk, internal attributes
        put(central, e.external, 4);
        // The way from the directory back to the local header: the offset noted before this entry
        // was written.
        put(central, offset, 4);
        central.insert(central.end(), e.name.begin(), e.name.end());
    }
    // The directory's offset, which the end record has to state. It must be read before `central`
    // is appended, when `out` still ends where the directory will begin.
    const auto start = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put(out, 0x06054b50, 4);
    // Two 16-bit disk numbers in one call, both 0 for a zip in a single piece.
    put(out, 0, 4);
    // The count is written twice, once for this disk and once for the whole zip; in a zip of one
    // piece the two are equal.
    put(out, static_cast<uint32_t>(entries.size()), 2);
    put(out, static_cast<uint32_t>(entries.size()), 2);
    put(out, static_cast<uint32_t>(central.size()), 4);
    put(out, start, 4);
    // A comment length of 0 makes the end record exactly the last 22 bytes, which the row that
    // slips in `hidden.bin` relies on when it subtracts 22 from the size.
    put(out, 0, 2);
    return out;
}
// Compresses `data` as zip method 8 stores it. The negative window size makes zlib write a bare
// deflate stream, without the zlib header and trailer that a zip member does not have.
Bytes Deflated(const Bytes& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case length for the settings just initialised, so it has to
    // follow deflateInit2. With a buffer that large, the single deflate call with Z_FINISH below
    // can take all the input at once.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Trims the worst-case buffer to the bytes really produced; without this the member would
    // carry trailing zeros.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Signs through the program's own library functions and not through the command line, so a test
// can sign a manifest that `package create` would never make. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value; a failure prints `problem` and the test goes
// on.
std::string Sign(const char* secretKey, const Bytes& manifest, const std::string& comment) {
    MinisignSecretKey key;
    std::string problem, signature;
    EXPECT_TRUE(ParseSecretKey(secretKey, key, problem)) << problem;
    EXPECT_TRUE(SignMessage(key, manifest, comment, signature, problem)) << problem;
    return signature;
}

// Sets the variable for the whole process, or removes it when `value` is empty. It outlives the
// test that set it, so a test has to end by passing an empty string.
void SetSourceDateEpoch(const char* value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, so this one call covers both cases.
    _putenv_s("SOURCE_DATE_EPOCH", value);
#else
    // setenv with an empty string would leave the variable present but empty, so removing it needs
    // its own branch here.
    if (*value == '\0') {
        unsetenv("SOURCE_DATE_EPOCH");
    } else {
        // The last argument allows overwriting. PackagesAreReproducible sets three values in a row
        // and needs each to replace the one before.
        setenv("SOURCE_DATE_EPOCH", value, 1);
    }
#endif
}

// Gives each test a temporary folder of its own with sample images, two key pairs and the program
// to run in it. Create makes a package, Update offers it to the simulated chip while recording a
// trace, and Transactions and Writes count what that trace holds. Good keeps one properly signed
// package, from which GoodMembers, GoodEntries and Resigned build the altered ones.
class PackageTest : public testing::Test {
  protected:
    void SetUp() override {
        // Must come before the first run: it points the per-user folders into the temporary one.
        // The tests later read the history there and put a key there, and the real user's files
        // stay out of it.
        test::SetUserFolders(dir_.Folder());
        // Makes the images and the `s/Config.ini` that the tests name. A failed ASSERT in SetUp
        // keeps the test body from running, so a missing sample is reported once here and not as
        // many odd failures later.
        ASSERT_EQ(Run({"sample", "--out", "s"}).exitCode, 0);
        // The only key in `keys`, the folder that Update passes to `--keys`. The secret keys lie
        // outside both key folders.
        dir_.Write(L"keys/trusted.pub", kTrustedPub);
        dir_.Write(L"trusted.sec", kTrustedSec);
        dir_.Write(L"other.sec", kOtherSec);
        dir_.Write(L"otherkeys/other.pub", kOtherPub);
    }
    // Runs the program in the test's folder, which is why the tests can use relative names
    // throughout.
    ProgramResult Run(const std::vector<std::string>& args) {
        ProgramResult r = test::RunSorvisp(args, dir_.Folder());
        // Carriage returns are dropped from both streams, so expected texts ending in `\n` match
        // on Windows too. The loop goes over pointers so that it edits `r` itself and not copies.
        for (std::string* t : {&r.out, &r.err})
            std::erase(*t, '\r');
        return r;
    }
    // A package of the sample images for the simulator's default chip.
    ProgramResult Create(const std::string& file, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"package",
                                         "create",
                                         file,
                                         "--fw",
                                         "s/SorvISP_fw.bin",
                                         "--driver",
                                         "s/SorvISP_driver.bin",
                                         "--name",
                                         "Sample release"};
        // The default chip and `--irom` come and go together. A caller that passes any `--chip`
        // gets neither, and must add `--irom` itself for a package that a chip in iROM mode will
        // take; the "iROM" case leaves it out on purpose.
        if (std::ranges::find(extra, "--chip") == extra.end())
            args.insert(args.end(), {"--chip", "Sorv_5100", "--irom"});
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }
    ProgramResult Update(const std::string& package, const std::string& sim,
                         std::vector<std::string> extra = {}) {
        // Fixes the keys folder, the settings and the trace's name, so every call is judged
        // against `keys` and leaves its records where Transactions and Writes look.
        std::vector<std::string> args = {"update", "--package", package,        "--keys",
                                         "keys",   "--config",  "s/Config.ini", "--sim",
                                         sim,      "--trace",   "t.jsonl"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::error_code ec;
        // A run refused before it opens a port may write no trace. Were the last run's file left
        // in place, Transactions and Writes would count that run's records, so it goes first. The
        // error code keeps a failed removal from throwing.
        std::filesystem::remove(FsPath(dir_.PathOf(L"t.jsonl")), ec);
        return Run(args);
    }
    // What the run sent the chip: the trace's AUX records, and its writes.
    size_t Transactions() const {
        // No trace file means that nothing was sent, so it counts as 0 and not as an error.
        if (!dir_.Exists(L"t.jsonl")) return 0;
        return test::AuxRecords(dir_.Read(L"t.jsonl")).size();
    }
    size_t Writes() const {
        if (!dir_.Exists(L"t.jsonl")) return 0;
        size_t n = 0;
        // Adds 1 for each record whose kind contains "write", the comparison's bool being added as
        // a number. A record without a kind counts as no write.
        for (const auto& r : test::AuxRecords(dir_.Read(L"t.jsonl")))
            n += r.value("kind", "").find("write") != std::string::npos;
        return n;
    }
    // Made on the first call and kept in `good_`, since rows ask for it over and over and each
    // making is a run of the program. It returns a copy, so a caller may cut or patch the bytes
    // without spoiling the next row's start.
    Bytes Good() {
        if (good_.empty()) {
            EXPECT_EQ(Create("good.zip", {"--sign-key", "trusted.sec"}).exitCode, 0);
            const std::string b = dir_.Read(L"good.zip");
            good_.assign(b.begin(), b.end());
        }
        return good_;
    }
    // Unpacks the package afresh on each call, so one row's changes to the members never reach
    // another row.
    std::vector<ZipMember> GoodMembers() {
        std::vector<ZipMember> members;
        std::string problem;
        EXPECT_TRUE(ReadZip(Good(), members, problem)) << problem;
        return members;
    }
    // The name has to be present, because the search result is dereferenced as it is. The
    // reference points into the vector, so it must not be used after members are added or removed.
    static ZipMember& Member(std::vector<ZipMember>& members, const std::string& name) {
        return *std::ranges::find(members, name, &ZipMember::name);
    }
    // The good package's members as truthful stored entries, for laying out with RawZip. All but
    // the row's own change stays right, so the refusal can be tied to that change.
    std::vector<RawEntry> GoodEntries() {
        std::vector<RawEntry> entries;
        for (const ZipMember& m : GoodMembers())
            entries.push_back(Stored(m.name, m.bytes));
        return entries;
    }
    // The good package's manifest changed, then signed again by `key`.
    Bytes Resigned(const std::function<void(nlohmann::json&)>& change,
                   const char* key = kTrustedSec) {
        // The order matters: the manifest is changed and turned into text first, and the signature
        // is then made over exactly those bytes. The signature therefore holds, and a refusal has
        // to come from what the manifest says or from which key signed it.
        std::vector<ZipMember> members = GoodMembers();
        ZipMember& manifest = Member(members, kManifestName);
        auto doc = nlohmann::json::parse(Text(manifest.bytes));
        change(doc);
        manifest.bytes = BytesOf(doc.dump(2));
        Member(members, kSignatureName).bytes = BytesOf(Sign(key, manifest.bytes, "test"));
        return WriteZip(members, 0);
    }
    test::TempDir dir_;
    // Empty until Good is first called, which is also how Good knows that it has yet to make the
    // package.
    Bytes good_;
};

// Every fault a package can have is refused before any port is opened: exit
// 4 with the reason, no transaction at all; and package verify agrees.
TEST_F(PackageTest, EveryFaultyPackageIsRefusedBeforeAnyPortIsOpened) {
    // `make` is a function and not ready bytes, so each package is built inside the loop, under
    // the row's SCOPED_TRACE. `refusal` is a part of the message that both `update` and `package
    // verify` must print.
    struct Fault {
        const char* name;
        std::function<Bytes()> make;
        const char* refusal;
    };
    // For faults in what the members hold. Neither the manifest nor the signature is made again,
    // so a changed member contradicts them.
    const auto withMembers = [this](const std::function<void(std::vector<ZipMember>&)>& change) {
        std::vector<ZipMember> members = GoodMembers();
        change(members);
        return WriteZip(members, 0);
    };
    // For faults in the zip's own structure, such as names, modes and false sizes: RawZip writes
    // the entries as they are told.
    const auto withEntries = [this](const std::function<void(std::vector<RawEntry>&)>& change) {
        std::vector<RawEntry> entries = GoodEntries();
        change(entries);
        return RawZip(entries);
    };
    const Fault faults[] = {
        {"unsigned",
         [&] {
             return withMembers([](auto& m) {
                 std::erase_if(m, [](const ZipMember& z) { return z.name == kSignatureName; });
             });
         },
         "is unsigned: a run takes only a package signed by a trusted key"},
        {"untrusted key", [&] { return Resigned([](auto&) {}, kOtherSec); },
         "is signed by key 75BAF8D488AF7B76, which is not a trusted key"},
        {"altered F/W",
         [&] { return withMembers([](auto& m) { Member(m, "SorvISP_fw.bin").bytes[100] ^= 1; }); },
         "member 'SorvISP_fw.bin' does not have the manifest's SHA-256: altered"},
        {"altered size",
         [&] {
             // One byte more than the manifest's 600008. The contents no longer have the
             // manifest's SHA-256 either, so the expected text also pins down that the size is the
             // reason given.
             return withMembers([](auto& m) { Member(m, "SorvISP_fw.bin").bytes.push_back(0); });
         },
         "member 'SorvISP_fw.bin' is 600009 bytes, not the 600008 of the manifest"},
        {"signature over other bytes",
         [&] {
             return withMembers([](auto& m) {
                 Bytes& manifest = Member(m, kManifestName).bytes;
                 // A space before the last byte means nothing to a JSON parser, so the manifest
                 // still says the same. The signature covers bytes and not meaning, and no longer
                 // matches.
                 manifest.insert(manifest.end() - 1, ' ');
             });
         },
         "the signature by key 7FBD3664A6FC52AC does not match the manifest"},
        {"key id of the trusted key, signed by another",
         [&] {
             std::vector<ZipMember> members = GoodMembers();
             // A sound signature over the real manifest, but by the other key. The steps below
             // only relabel it, so that it is looked up under the trusted key's ID and must then
             // fail the check itself.
             std::string other = Sign(kOtherSec, Member(members, kManifestName).bytes, "x");
             MinisignSignature sig, trusted;
             std::string problem;
             ParseSignature(other, sig, problem);
             ParseSignature(Text(Member(members, kSignatureName).bytes), trusted, problem);
             // Put the trusted key's id in front of the other key's signature.
             std::vector<std::string> lines;
             // The signature file is text in lines, and index 1 is the base64 line that carries
             // algorithm, key ID and signature. Splitting both files lets that one line be
             // recombined.
             std::istringstream in(other);
             for (std::string l; std::getline(in, l);)
                 lines.push_back(l);
             std::istringstream in2(Text(Member(members, kSignatureName).bytes));
             std::vector<std::string> trustedLines;
             for (std::string l; std::getline(in2, l);)
                 trustedLines.push_back(l);
             // The first 16 characters hold the algorithm, the id and two
             // bytes of the signature.
             lines[1] = trustedLines[1].substr(0, 16) + lines[1].substr(16);
             std::string text;
             for (const auto& l : lines)
                 text += l + "\n";
             Member(members, kSignatureName).bytes = BytesOf(text);
             return WriteZip(members, 0);
         },
         "does not match the manifest"},
        {"trusted comment altered",
         [&] {
             return withMembers([](auto& m) {
                 std::string sig = Text(Member(m, kSignatureName).bytes);
                 // Both words have six letters, so the file keeps its length and layout. The
                 // signature over the manifest still holds; what fails is minisign's second
                 // signature, which covers the trusted comment.
                 sig.replace(sig.find("hashed"), 6, "hushed");
                 Member(m, kSignatureName).bytes = BytesOf(sig);
             });
         },
         "has a trusted comment that was altered"},
        {"not a signature",
         [&] {
             return withMembers([](auto& m) { Member(m, kSignatureName).bytes = BytesOf("x\n"); });
         },
         "manifest.json.minisig is not a minisign signature"},
        {"climbs out",
         [&] { return withEntries([](auto& e) { e.push_back(Stored("../evil.bin", {1})); }); },
         "member '../evil.bin' climbs out of the package"},
        {"absolute",
         [&] { return withEntries([](auto& e) { e.push_back(Stored("/etc/evil", {1})); }); },
         "member '/etc/evil' has an absolute name"},
        {"drive letter",
         [&] { return withEntries([](auto& e) { e.push_back(Stored("C:evil.bin", {1})); }); },
         "member 'C:evil.bin' names a drive"},
        {"backslash",
         [&] { return withEntries([](auto& e) { e.push_back(Stored("..\\evil.bin", {1})); }); },
         "has a backslash in its name"},
        {"link",
         [&] {
             return withEntries([](auto& e) {
                 // A link in a zip is a member whose data is the target's path and whose mode says
                 // link. Stored makes it an ordinary file first, and the next line turns it into a
                 // link by its mode alone.
                 RawEntry link = Stored("notes.txt", BytesOf("/etc/passwd"));
                 link.external = 0120777u << 16;
                 e.push_back(link);
             });
         },
         "member 'notes.txt' is a link"},
        {"duplicate",
         [&] {
             // Differs from `SorvISP_fw.bin` in case only, and is still expected to be called a
             // second appearance. Names must therefore be compared without regard to case, since
             // on some file systems both would be the same file.
             return withEntries([](auto& e) { e.push_back(Stored("sorvisp_FW.bin", {1, 2})); });
         },
         "member 'sorvisp_FW.bin' appears twice"},
        {"member not in the manifest",
         [&] { return withEntries([](auto& e) { e.push_back(Stored("extra.txt", {1})); }); },
         "member 'extra.txt' is not named by the manifest"},
        {"compression bomb",
         [&] {
             return withEntries([](auto& e) {
                 RawEntry bomb = Stored("SHA256SUMS", {});
                 // 4 MiB of zeros, which deflate to a small fraction of that, against the 166
                 // bytes the entry admits to.
                 const Bytes zeros(4u << 20, 0);
                 bomb.data = Deflated(zeros);
                 bomb.method = 8;
                 // The same number stands in the expected message, so it has to be changed there
                 // too.
                 bomb.size = 166;  // as the real SHA256SUMS
                 // Not the data's real checksum, yet the expected refusal is about the size:
                 // inflating has to stop at the claimed length and never get as far as comparing
                 // checksums.
                 bomb.crc = 0;
                 // Takes the place of the real entry. Added beside it, the bomb would be a second
                 // member of that name and be refused for that instead.
                 std::ranges::replace_if(
                     e, [](const RawEntry& r) { return r.name == "SHA256SUMS"; }, bomb);
             });
         },
         "member 'SHA256SUMS' inflates to more than the 166 bytes its entry says"},
        {"larger than a member may be",
         [&] {
             return withEntries([](auto& e) {
                 RawEntry big = Stored("notes.txt", Deflated(Bytes(1000, 'a')));
                 big.method = 8;
                 // Only the claim is large: the data unpacks to 1000 bytes. The limit of 16 MB is
                 // thus held against what the entry says, and 17 MB is just past it.
                 big.size = 17u << 20;
                 e.push_back(big);
             });
         },
         "member 'notes.txt' is larger than a package's member may be (16 MB)"},
        {"members that unpack to too much together",
         [&] {
             return withEntries([](auto& e) {
                 // Five members of 15 MB each claim 75 MB, over the 64 MB for a whole package,
                 // while each alone stays under the 16 MB for one member. Four would claim just 60
                 // MB and not reach the limit by themselves.
                 for (const char* name : {"a1", "a2", "a3", "a4", "a5"}) {
                     RawEntry big = Stored(name, Deflated(Bytes(1000, 'a')));
                     big.method = 8;
                     big.size = 15u << 20;
                     e.push_back(big);
                 }
             });
         },
         "would unpack to more than a package may hold (64 MB)"},
        {"a model that is only a prefix of one",
         [&] { return Resigned([](auto& doc) { doc["chips"][0]["model"] = "Sorv"; }); },
         "the manifest's chip 1: model 'Sorv' is none of Sorv_5100, Sorv_5120"},
        {"an unknown variant",
         [&] { return Resigned([](auto& doc) { doc["chips"][0]["variant"] = "Dev-Adv"; }); },
         "the manifest's chip 1: variant 'Dev-Adv' is none of"},
        {"a cut as no chip writes it",
         [&] { return Resigned([](auto& doc) { doc["chips"][0]["cut"] = "01.0"; }); },
         "the manifest's chip 1: cut '01.0' is not MAJOR.MINOR"},
        {"control characters in the name",
         [&] { return Resigned([](auto& doc) { doc["name"] = "evil\x1b[2J\nForged: line\r"; }); },
         "the manifest: \"name\" holds a control character"},
        {"a field named twice",
         [&] {
             std::vector<ZipMember> members = GoodMembers();
             Bytes& manifest = Member(members, kManifestName).bytes;
             // The duplicate is made in the text, because a parsed JSON object holds one value per
             // name. The opening brace is removed and this text, which brings its own, goes in
             // front, so the original "name" follows as the second.
             const std::string twice = "{\"name\": \"Other release\",";
             manifest.erase(manifest.begin());
             manifest.insert(manifest.begin(), twice.begin(), twice.end());
             // Signed again by the trusted key, so that the repeated field and not the signature
             // is the reason for the refusal.
             Member(members, kSignatureName).bytes = BytesOf(Sign(kTrustedSec, manifest, "test"));
             return WriteZip(members, 0);
         },
         "the manifest names the field \"name\" twice"},
        {"unknown format version", [&] { return Resigned([](auto& doc) { doc["format"] = 2; }); },
         "is of format version 2, which this tool does not read"},
        {"field of the wrong type",
         [&] { return Resigned([](auto& doc) { doc["iromAllowed"] = "yes"; }); },
         "\"iromAllowed\" must be true or false"},
        {"misspelt requirement",
         [&] { return Resigned([](auto& doc) { doc["newestFW"] = "2.0.0"; }); },
         "has an unknown field \"newestFW\""},
        {"version the F/W does not have",
         [&] { return Resigned([](auto& doc) { doc["fwVersion"] = "9.0.0"; }); },
         "its F/W BIN file is v2.1.7, but the manifest says v9.0.0"},
        {"truncated",
         [&] {
             Bytes b = Good();
             // The end record is 22 bytes long, so cutting 200 from the end removes it whole, and
             // with it the pointer to the directory.
             b.resize(b.size() - 200);
             return b;
         },
         "is not a zip, or is truncated"},
        {"not a zip", [] { return BytesOf("just text\n"); }, "is too short to be a zip"},
        {"a member no entry names, before the directory",
         [&] {
             // A whole stored member, header and data, slipped in before the
             // directory, whose offset moves past it.
             Bytes b = Good();
             // A complete zip of one member, of which only the local header and data are used.
             const Bytes hidden = RawZip({Stored("hidden.bin", BytesOf("evil"))});
             // Where the good package's end record begins, as it is 22 bytes long when there is no
             // comment.
             const size_t end = b.size() - 22;
             uint32_t start = 0;
             // Reads the directory's offset, four bytes at position 16 of the end record. They are
             // stored lowest first, so the loop starts at the highest.
             for (int i = 3; i >= 0; --i)
                 start = start << 8 | b[end + 16 + i];
             // What is left without the 22-byte end record and the directory record of 46 bytes
             // plus the 10 of `hidden.bin`: a header of 30, the name's 10 and 4 of data, 44 bytes
             // in all.
             const size_t length = hidden.size() - 22 - (46 + 10);
             // Goes in exactly where the directory began, so the offsets of the listed members,
             // which all lie before it, stay right. No directory record names the new one.
             b.insert(b.begin() + start, hidden.begin(), hidden.begin() + length);
             start += static_cast<uint32_t>(length);
             // Writes the moved offset back. The end record has itself moved by `length`, hence
             // `end + length + 16`. Without this the zip would simply be broken, and the refusal
             // would be a different one.
             for (int i = 0; i < 4; ++i)
                 b[end + length + 16 + i] = static_cast<uint8_t>(start >> (8 * i));
             return b;
         },
         "lie outside every member"},
        {"bytes between the directory and the end record",
         [&] {
             Bytes b = Good();
             // Eight zero bytes just before the end record. The directory's offset and size there
             // are still true, so the gap shows only when the directory's end is compared with
             // where the record starts.
             b.insert(b.end() - 22, 8, 0);
             return b;
         },
         "bytes lie between its directory and its end record"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        // Each row reuses the one name `bad.zip`, which the message check below expects to see
        // quoted.
        dir_.Write(L"bad.zip", Text(f.make()));
        const ProgramResult r = Update("bad.zip", kFast);
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_NE(r.err.find("package 'bad.zip' "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(f.refusal), std::string::npos) << r.err;
        // Zero transactions, and not merely zero writes: the package has to be refused before the
        // chip is even read.
        EXPECT_EQ(Transactions(), 0u) << "a port was opened";
        const ProgramResult v = Run({"package", "verify", "bad.zip", "--keys", "keys"});
        EXPECT_EQ(v.exitCode, 4) << v.out;
        EXPECT_NE(v.err.find(f.refusal), std::string::npos) << v.err;
    }
    // The good package itself goes through, so no row fails for a reason of
    // the fixture's.
    dir_.Write(L"bad.zip", Text(Good()));
    EXPECT_EQ(Update("bad.zip", kFast).exitCode, 0);
}

// Each requirement of the manifest against the chip as it identifies: the
// ones that do not hold are refused after reads alone.
TEST_F(PackageTest, ChipRequirementsAreHeldToTheChipBeforeAnyWrite) {
    // One requirement of a package against one simulated chip. `create` goes to Create, `sim`
    // describes the chip, and `update` holds further options; its default lets most rows leave it
    // out.
    struct Case {
        const char* name;
        std::vector<std::string> create;
        std::string sim;
        const char* refusal;  // nullptr: updated
        std::vector<std::string> update = {};
    };
    // By default the simulated chip is in iROM mode, as the "iROM" case shows. The rows that
    // compare F/W versions need one that runs its application and reports a version.
    const std::string app = std::string(kFast) + ",mode=app,";
    // Most refusals have a partner row in which the requirement holds, so a check that refused
    // everything would fail too. The pairs also fix the bounds as inclusive: `--newest 2.0.0`
    // refuses a chip at 2.0.1 and `--newest 2.0.1` takes it, while `--oldest 1.5.0` refuses 1.4.9
    // and takes 1.5.0.
    const Case cases[] = {
        {"model",
         {"--chip", "Sorv_5120", "--irom"},
         kFast,
         "is for Sorv_5120, not this chip: a Sorv_5100"},
        {"model of a list",
         {"--chip", "Sorv_5120", "--chip", "Sorv_5100", "--irom"},
         kFast,
         nullptr},
        {"variant",
         {"--chip", "Sorv_5100,variant=Adv-Dev", "--irom"},
         kFast,
         "is for Sorv_5100 (variant Adv-Dev), not this chip: a Sorv_5100 (cut 1.1)"},
        {"variant held",
         {"--chip", "Sorv_5100,variant=Adv-Dev", "--irom"},
         std::string(kFast) + ",variant=adv-dev",
         nullptr},
        {"plain variant",
         {"--chip", "Sorv_5100,variant=plain", "--irom"},
         std::string(kFast) + ",variant=hdcp-facs",
         "is for Sorv_5100 (variant plain), not this chip: a Sorv_5100_HDCP-Facs (cut 1.1)"},
        {"cut",
         {"--chip", "Sorv_5100,cut=2.0", "--irom"},
         kFast,
         "is for Sorv_5100 (cut 2.0), not this chip: a Sorv_5100 (cut 1.1)"},
        {"cut held",
         {"--chip", "Sorv_5100,cut=2.0", "--irom"},
         std::string(kFast) + ",cut=2.0",
         nullptr},
        {"iROM",
         {"--chip", "Sorv_5100"},
         kFast,
         "is not for a chip that runs its boot ROM (iROM mode)"},
        {"older than the chip's",
         {},
         app + "fw=3.0.0",
         "holds v2.1.7, older than the chip's v3.0.0"},
        {"older, allowed", {}, app + "fw=3.0.0", nullptr, {"--allow-older"}},
        {"newer than the newest",
         {"--newest", "2.0.0"},
         app + "fw=2.0.1",
         "replaces F/W up to v2.0.0, and this chip runs the newer v2.0.1"},
        {"the newest allowed", {"--newest", "2.0.1"}, app + "fw=2.0.1", nullptr},
        {"older than the oldest",
         {"--oldest", "1.5.0"},
         app + "fw=1.4.9",
         "replaces F/W v1.5.0 or newer, and this chip runs the older v1.4.9"},
        {"the oldest allowed", {"--oldest", "1.5.0"}, app + "fw=1.5.0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> create = c.create;
        // Every package here is signed by the trusted key, so the signature is never what a row is
        // refused for.
        create.insert(create.end(), {"--sign-key", "trusted.sec"});
        ASSERT_EQ(Create("p.zip", create).exitCode, 0);
        const ProgramResult r = Update("p.zip", c.sim, c.update);
        if (c.refusal == nullptr) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // Exit 0 alone would not show that the chip was programmed; the closing text of a
            // verified update has to be there as well.
            EXPECT_NE(r.out.find(test::kVerifiedEnd), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_NE(r.err.find(std::string("package 'p.zip' ") + c.refusal), std::string::npos)
            << r.err;
        // The two counts belong together. No writes would also be true of a run that never reached
        // the chip, so this line shows that the chip was read before it was refused.
        EXPECT_GT(Transactions(), 0u);
        EXPECT_EQ(Writes(), 0u) << "the chip was written to";
    }
}

// The history carries the package and an --allow-older, the JSON too.
TEST_F(PackageTest, TheRecordsNameThePackageAndItsKey) {
    ASSERT_EQ(Create("p.zip", {"--sign-key", "trusted.sec"}).exitCode, 0);
    // The chip runs 3.0.0 and the package holds 2.1.7, so this succeeds only through
    // `--allow-older`, which puts the `allowOlder` text checked below into the record.
    const ProgramResult r =
        Update("p.zip", std::string(kFast) + ",mode=app,fw=3.0.0", {"--allow-older", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The whole of standard output is parsed, so with `--json` any stray progress line there would
    // fail the test.
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["package"]["name"], "Sample release");
    EXPECT_EQ(doc["package"]["version"], "2.1.7");
    EXPECT_EQ(doc["package"]["keyId"], "7FBD3664A6FC52AC");
    // A SHA-256 is 32 bytes, written as 64 hexadecimal digits.
    EXPECT_EQ(doc["package"]["sha256"].get<std::string>().size(), 64u);
#ifdef _WIN32
    std::string history = dir_.Read(L"SorvISP\\history.jsonl");
#else
    std::string history = dir_.Read(L"sorvisp/history.jsonl");
#endif
    // The history holds one JSON object to a line, so the first record ends at the first line
    // break.
    const auto record = nlohmann::json::parse(history.substr(0, history.find('\n')));
    EXPECT_EQ(record["package"], doc["package"]);
    EXPECT_NE(
        record["package"]["allowOlder"].get<std::string>().find("replaces the chip's newer v3.0.0"),
        std::string::npos);
    // A refusal is recorded as not started, with the package.
    const ProgramResult refused = Update("p.zip", std::string(kFast) + ",model=5120");
    ASSERT_EQ(refused.exitCode, 4);
#ifdef _WIN32
    history = dir_.Read(L"SorvISP\\history.jsonl");
#else
    history = dir_.Read(L"sorvisp/history.jsonl");
#endif
    EXPECT_NE(history.find("\"result\":\"not started\""), std::string::npos);
    EXPECT_NE(history.rfind("\"keyId\":\"7FBD3664A6FC52AC\""), std::string::npos);
}

// One vendor path: the NVIDIA emulation refuses the chip the package is not
// for, after reads alone, and updates the one it is for.
TEST_F(PackageTest, AVendorPathHoldsTheChipToo) {
    ASSERT_EQ(
        Create("p.zip", {"--chip", "Sorv_5120", "--irom", "--sign-key", "trusted.sec"}).exitCode,
        0);
    // This run and the next differ only in the simulated model: the default Sorv_5100 is refused
    // and 5120 is taken, so the package itself cannot be the cause.
    ProgramResult r = Update("p.zip", kFast, {"--vendor", "nvidia"});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("is for Sorv_5120, not this chip"), std::string::npos) << r.err;
    EXPECT_EQ(Writes(), 0u);
    r = Update("p.zip", std::string(kFast) + ",model=5120", {"--vendor", "nvidia"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A station updates the chips the package is for and leaves the other
// unstarted with the reason: table, JSON, events; exit 4.
TEST_F(PackageTest, AStationLeavesTheChipThePackageIsNotFor) {
    ASSERT_EQ(Create("p.zip", {"--sign-key", "trusted.sec"}).exitCode, 0);
    // Built with Run because Update always adds its own trace and has no `--all`. Of the three
    // ports only the second is given model 5120, so the mismatch has a matching chip on either
    // side.
    const ProgramResult r =
        Run({"update", "--all", "--package", "p.zip", "--keys", "keys", "--config", "s/Config.ini",
             "--sim", std::string(kFast) + ",ports=3,p2.model=5120", "--events", "ev.jsonl"});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    // The run of spaces is the table's column padding, so a change of column widths breaks this
    // match.
    EXPECT_NE(r.out.find("sim port 2 Sorv_5120 iROM         not started: package is for"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("sim port 2: not started: package is for Sorv_5100, not this chip: a "
                         "Sorv_5120"),
              std::string::npos)
        << r.out;
    const std::string events = dir_.Read(L"ev.jsonl");
    EXPECT_NE(events.find("\"event\":\"station-start\""), std::string::npos);
    EXPECT_NE(events.find("\"package\":{\"keyId\":\"7FBD3664A6FC52AC\""), std::string::npos);
    // Counts the successful chips other than port 2; the total of 2 shows that the refusal in the
    // middle stopped neither neighbour.
    size_t completed = 0;
    std::istringstream in(events);
    for (std::string line; std::getline(in, line);) {
        const auto e = nlohmann::json::parse(line);
        if (e["event"] != "chip-end") continue;
        if (e["port"] == "sim port 2") {
            EXPECT_EQ(e["result"], "not started");
            EXPECT_EQ(e["exit"], 4);
            EXPECT_NE(e["error"].get<std::string>().find("package is for Sorv_5100"),
                      std::string::npos);
        } else {
            completed += e["result"] == "completed";
        }
    }
    EXPECT_EQ(completed, 2u);
    // Here the first chip is the mismatch, so the second can be completed only if the station goes
    // on after a refusal at its very start.
    const ProgramResult json =
        Run({"update", "--all", "--json", "--package", "p.zip", "--keys", "keys", "--config",
             "s/Config.ini", "--sim", std::string(kFast) + ",ports=2,p1.model=5120"});
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["chips"][0]["result"], "not started");
    EXPECT_EQ(doc["chips"][0]["package"]["name"], "Sample release");
    EXPECT_EQ(doc["chips"][1]["result"], "completed");
}

// RequireSignedPackage=1: loose image files are refused, a package is taken.
TEST_F(PackageTest, TheSettingRequiresAPackage) {
    dir_.Write(L"s/signed.ini",
               "[Firmware Update]\r\nDriverFilePath=SorvISP_driver.bin\r\n"
               "FWFilePath=SorvISP_fw.bin\r\nRequireSignedPackage=1\r\n");
    // Runs once for a single chip and once with `--all`, as the setting has to hold for both ways
    // of updating.
    for (const bool all : {false, true}) {
        std::vector<std::string> args = {"update", "--config", "s/signed.ini", "--sim", kFast};
        if (all) args.push_back("--all");
        const ProgramResult r = Run(args);
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_NE(r.err.find("the settings require a signed package (RequireSignedPackage=1)"),
                  std::string::npos)
            << r.err;
    }
    ASSERT_EQ(Create("p.zip", {"--sign-key", "trusted.sec"}).exitCode, 0);
    // The same settings file with a package succeeds, which shows that the setting bars loose
    // files and not updates as such.
    const ProgramResult r = Run({"update", "--package", "p.zip", "--keys", "keys", "--config",
                                 "s/signed.ini", "--sim", kFast});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The same inputs give the same bytes; the time is SOURCE_DATE_EPOCH's.
TEST_F(PackageTest, PackagesAreReproducible) {
    // Both packages below are made in separate runs at different moments. They can be equal only
    // if the time comes from this variable and not from the clock.
    SetSourceDateEpoch("1700000000");
    ASSERT_EQ(Create("a.zip", {"--sign-key", "trusted.sec"}).exitCode, 0);
    ASSERT_EQ(Create("b.zip", {"--sign-key", "trusted.sec"}).exitCode, 0);
    SetSourceDateEpoch("1800000000");
    ASSERT_EQ(Create("c.zip", {"--sign-key", "trusted.sec"}).exitCode, 0);
    // A value that is not a number must end the run with exit 2 and must not be passed over in
    // favour of the present time.
    SetSourceDateEpoch("yesterday");
    const ProgramResult bad = Create("d.zip");
    // Cleared before the comparisons, because the variable belongs to the process and later tests
    // create packages too.
    SetSourceDateEpoch("");
    EXPECT_EQ(dir_.Read(L"a.zip"), dir_.Read(L"b.zip"));
    // Guards against equality for the wrong reason: if the time were ignored, the first two would
    // match but so would this one.
    EXPECT_NE(dir_.Read(L"a.zip"), dir_.Read(L"c.zip"));
    // Searches the raw zip, which works only while the signature's text stands in it uncompressed.
    EXPECT_NE(dir_.Read(L"a.zip").find("timestamp:1700000000"), std::string::npos);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH: 'yesterday'"), std::string::npos);
}

// What package create takes and refuses, and that it never writes over a
// file that is not a package.
TEST_F(PackageTest, CreateRefusesWhatWouldMakeNoPackage) {
    // Stays untouched until near the end of the test, where it is offered as the target of a
    // create.
    dir_.Write(L"notes.txt", "keep me");
    // Each row names its own `--chip`, so Create adds neither its default chip nor `--irom`. The
    // exit status tells the two kinds of refusal apart: 2 for a fault in the command line, 4 for a
    // key file whose contents will not do.
    const struct {
        std::vector<std::string> extra;
        int exit;
        const char* error;
    } cases[] = {
        {{"--chip", "Sorv_5300"},
         2,
         "--chip 'Sorv_5300': the model is one of Sorv_5100, Sorv_5120"},
        {{"--chip", "Sorv_5100,variant=Fast"}, 2, "after the model come variant=V"},
        {{"--chip", "Sorv_5100,cut=1.16"}, 2, "a cut is MAJOR.MINOR, each 0..15"},
        {{"--chip", "Sorv_5100", "--chip", "Sorv_5100"}, 2, "--chip 'Sorv_5100' is given twice"},
        {{"--chip", "Sorv_5100", "--out", "x.zip"},
         2,
         "--out is not an option of package create; package sign takes it"},
        {{"--chip", "Sorv_5100", "--keys", "keys"},
         2,
         "--keys is not an option of package create; package show, verify, sign take it"},
        {{"--chip", "Sorv_5100", "--newest", "2"}, 2, "--newest: '2' is not MAJOR.MINOR.BUILD"},
        {{"--chip", "Sorv_5100", "--oldest", "2.0.0", "--newest", "1.0.0"},
         2,
         "--oldest is newer than --newest"},
        {{"--chip", "Sorv_5100", "--sign-key", "s/SorvISP_fw.bin"}, 4, "larger than 4096 bytes"},
        {{"--chip", "Sorv_5100", "--sign-key", "keys/trusted.pub"},
         4,
         "is not a minisign secret key"},
    };
    for (const auto& c : cases) {
        const ProgramResult r = Create("p.zip", c.extra);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // A refused create must leave nothing behind. This also lets every row use the same target
        // name.
        EXPECT_FALSE(dir_.Exists(L"p.zip"));
    }
    // Passes the driver image as the F/W. It calls Run directly because Create always supplies a
    // valid `--fw`.
    ProgramResult r = Run({"package", "create", "p.zip", "--fw", "s/SorvISP_driver.bin", "--name",
                           "x", "--chip", "Sorv_5100"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find("--fw 's/SorvISP_driver.bin' is rejected"), std::string::npos) << r.err;
    r = Run({"package", "create", "p.zip", "--fw", "s/SorvISP_fw.bin", "--name", "x", "--chip",
             "Sorv_5100", "--irom"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--irom needs --driver"), std::string::npos) << r.err;
    r = Run({"package", "create", "p.zip", "--fw", "s/SorvISP_fw.bin", "--name",
             "evil\x1b[2J\nForged: line\r", "--chip", "Sorv_5100"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--name: 1 to 200 bytes of UTF-8 text, without control characters"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(dir_.Exists(L"p.zip"));
    // The target exists and is no package, so the run ends with exit 5, and the next check but one
    // shows that the file kept its contents.
    r = Create("notes.txt");
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("'notes.txt' exists and is not a firmware package"), std::string::npos);
    EXPECT_EQ(dir_.Read(L"notes.txt"), "keep me");
    // An earlier package is replaced, as the user asked.
    ASSERT_EQ(Create("p.zip").exitCode, 0);
    EXPECT_EQ(Create("p.zip", {"--sign-key", "trusted.sec"}).exitCode, 0);
    // Only a signed package passes verify, so this shows that the unsigned one made two steps
    // earlier was really replaced.
    EXPECT_EQ(Run({"package", "verify", "p.zip", "--keys", "keys"}).exitCode, 0);
#ifndef _WIN32
    // The replaced package keeps its mode, a file left by a killed run does
    // not block the next, and a link at the target is refused, not replaced.
    const std::string native = NativePathBytes(dir_.PathOf(L"p.zip"));
    // Narrower than the usual mode of a new file, so a package written anew without carrying the
    // mode over would show.
    chmod(native.c_str(), 0600);
    dir_.Write(L"p.zip.partial", "left by a killed run");
    EXPECT_EQ(Create("p.zip").exitCode, 0);
    struct stat st {};
    ASSERT_EQ(stat(native.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The leftover is neither taken over nor deleted: the new run has to work beside it.
    EXPECT_EQ(dir_.Read(L"p.zip.partial"), "left by a killed run");
    // Without `--out` the package is signed in place, which is a second way of replacing the file,
    // so the mode is checked again.
    EXPECT_EQ(Run({"package", "sign", "p.zip", "--sign-key", "trusted.sec"}).exitCode, 0);
    ASSERT_EQ(stat(native.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    (void)!symlink("p.zip", NativePathBytes(dir_.PathOf(L"l.zip")).c_str());
    // Both commands that write a package are pointed at the link, one as its FILE and one through
    // `--out`.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"package", "create", "l.zip", "--fw", "s/SorvISP_fw.bin",
                                   "--name", "x", "--chip", "Sorv_5100"},
          {"package", "sign", "p.zip", "--sign-key", "trusted.sec", "--out", "l.zip"}}) {
        r = Run(args);
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_NE(
            r.err.find("'l.zip' is a link (to 'p.zip'): a package is written only as a plain"),
            std::string::npos)
            << r.err;
    }
    // is_symlink looks at the link itself and not at its target, so it would fail had the link
    // been replaced by a plain file.
    EXPECT_TRUE(std::filesystem::is_symlink(FsPath(dir_.PathOf(L"l.zip"))));
#endif
}

// show prints the manifest and the verdict; verify exits 0 only for what a
// run takes; sign signs a package made unsigned.
TEST_F(PackageTest, ShowVerifyAndSign) {
    // No `--sign-key`, so the package starts unsigned. No `--chip` either, so Create adds
    // `--irom`, which is why the "Replaces" line below speaks of a chip in iROM mode as well as of
    // v2.1.6 or older.
    ASSERT_EQ(Create("p.zip", {"--notes", "s/Config.ini", "--newest", "2.1.6"}).exitCode, 0);
    ProgramResult r = Run({"package", "show", "p.zip", "--keys", "keys"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* line :
         {"Package: Sample release\n", "F/W version: 2.1.7\n", "For: Sorv_5100\n",
          "Replaces: a chip in iROM mode, or F/W v2.1.6 or older\n", "ISP driver: included\n",
          "  notes  Config.ini  ", "Signature: unsigned: it has no manifest.json.minisig\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    // The same unsigned package that show printed with exit 0 is refused here: show reports,
    // verify judges.
    EXPECT_EQ(Run({"package", "verify", "p.zip", "--keys", "keys"}).exitCode, 4);
    // `--out` sends the result to another file, so `p.zip` stays unsigned for the signing in place
    // further down.
    r = Run({"package", "sign", "p.zip", "--sign-key", "other.sec", "--out", "o.zip"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = Run({"package", "verify", "o.zip", "--keys", "keys"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find("75BAF8D488AF7B76, which is not a trusted key"), std::string::npos);
    // The very file just refused is taken with the other folder, so the verdict depends on the
    // keys given and not on the package alone.
    EXPECT_EQ(Run({"package", "verify", "o.zip", "--keys", "otherkeys"}).exitCode, 0);
    r = Run({"package", "sign", "p.zip", "--sign-key", "trusted.sec"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = Run({"package", "verify", "p.zip", "--keys", "keys"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Package 'p.zip' is taken: Sample release v2.1.7 for Sorv_5100, signed "
                         "by trusted key 7FBD3664A6FC52AC"),
              std::string::npos)
        << r.out;
    // Words of another action, or missing or too many, are named.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } words[] = {
        {{"show", "p.zip", "--fw", "s/SorvISP_fw.bin"},
         "--fw is not an option of package show; package create takes it"},
        {{"verify", "p.zip", "--out", "x.zip"},
         "--out is not an option of package verify; package sign takes it"},
        {{"show", "p.zip", "--signature", "x.minisig"},
         "--signature is not an option of package show; package sign takes it"},
        {{"bogus", "q.zip"},
         "package: 'bogus' is not a valid ACTION (create, sign, show or verify)"},
        {{"show"}, "package needs its FILE argument: FILE (The package)"},
        {{}, "package needs its ACTION argument"},
        {{"show", "p.zip", "extra"},
         "package takes no more arguments than ACTION, FILE: 'extra' is one too many"},
    };
    for (const auto& w : words) {
        // The action comes from the row, so the row with no words runs a bare `package` and tests
        // the missing ACTION.
        std::vector<std::string> args = {"package"};
        args.insert(args.end(), w.args.begin(), w.args.end());
        r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << w.error;
        EXPECT_NE(r.err.find(w.error), std::string::npos) << r.err;
        // Two rows name `x.zip` or a signature to be used, and a misplaced option must be refused
        // before anything is written.
        EXPECT_FALSE(dir_.Exists(L"x.zip"));
    }
    // A refusal's JSON carries the exit status it ends with.
    r = Run({"package", "verify", "o.zip", "--keys", "keys", "--json"});
    EXPECT_EQ(r.exitCode, 4);
    // Even a refusal puts a whole JSON document on standard output, so a script can read the
    // reason without parsing messages.
    EXPECT_EQ(nlohmann::json::parse(r.out)["exitCode"], 4) << r.out;
    r = Run({"package", "show", "p.zip", "--keys", "keys", "--json"});
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["signature"]["state"], "trusted");
    EXPECT_EQ(doc["manifest"]["newestFw"], "2.1.6");
    EXPECT_EQ(doc["accepted"], true);
    // A trusted key in the user's own keys folder, without --keys.
    dir_.Write(L"sorvisp/keys/trusted.pub", kTrustedPub);
#ifndef _WIN32
    // With no `--keys`, the key written above is found in the user's folder, which SetUp moved
    // into the temporary one.
    EXPECT_EQ(Run({"package", "verify", "p.zip"}).exitCode, 0);
#endif
}

#ifndef _WIN32
// A key or a keys folder that every user can write is no trusted key.
TEST_F(PackageTest, KeysAnyUserCanWriteAreNotTrusted) {
    ASSERT_EQ(Create("p.zip", {"--sign-key", "trusted.sec"}).exitCode, 0);
    const std::string folder = NativePathBytes(dir_.PathOf(L"keys"));
    const std::string key = folder + "/trusted.pub";
    // First the key file alone is opened to all users, then the folder alone, so each is shown to
    // be enough for a refusal.
    for (const std::string& path : {key, folder}) {
        struct stat st {};
        // The mode is read first so that exactly the same one can be put back after the run.
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        chmod(path.c_str(), st.st_mode | S_IWOTH);
        const ProgramResult r = Update("p.zip", kFast);
        // Restored straight after the run and before the checks. Otherwise the second pass would
        // still find the key file writable, and the Update at the end of the test could not
        // succeed.
        chmod(path.c_str(), st.st_mode);
        EXPECT_EQ(r.exitCode, 4) << path;
        EXPECT_NE(r.err.find("is not trusted: every user can write it"), std::string::npos)
            << r.err;
        // Two messages are expected: one for the key that was left out, and then the ordinary one
        // that the package's key is unknown. Leaving the key out is what leads to the refusal.
        EXPECT_NE(r.err.find("which is not a trusted key"), std::string::npos) << r.err;
        EXPECT_EQ(Transactions(), 0u);
    }
    // A link is judged by where it leads: a key, or the keys folder itself,
    // that is a link into a folder every user can write; and a key owned by
    // another user.
    const std::string open = NativePathBytes(dir_.PathOf(L"ww"));
    // The key sits one level below `ww`, and only `ww` is opened to all users. The folder that
    // holds the key keeps its own mode, so the check has to look further up the path to find the
    // fault.
    dir_.Write(L"ww/sub/trusted.pub", kTrustedPub);
    // Written only so that the folder `k4` exists before the link is placed in it.
    dir_.Write(L"k4/.keep", "");
    dir_.Write(L"k6/trusted.pub", kTrustedPub);
    chmod(open.c_str(), 0777);
    (void)!symlink((open + "/sub/trusted.pub").c_str(),
                   NativePathBytes(dir_.PathOf(L"k4/t.pub")).c_str());
    (void)!symlink((open + "/sub").c_str(), NativePathBytes(dir_.PathOf(L"k5")).c_str());
    const bool root = geteuid() == 0;
    if (root) (void)!chown(NativePathBytes(dir_.PathOf(L"k6/trusted.pub")).c_str(), 65534, 65534);
    const struct {
        const char* keys;
        std::string refusal;
    } links[] = {
        {"k4", "is not trusted: every user can write the folder '" + open + "' above it"},
        {"k5", "is not trusted: every user can write the folder '" + open + "' above it"},
        {"k6", root ? "not by root or by the user running sorvisp" : "not a trusted key"},
    };
    for (const auto& l : links) {
        const ProgramResult r = Run({"package", "verify", "p.zip", "--keys", l.keys});
        EXPECT_EQ(r.exitCode, 4) << l.keys;
        EXPECT_NE(r.err.find(l.refusal), std::string::npos) << r.err;
    }
    // Narrowing the mode of `ww` is the only change, and both links are then taken: a link is no
    // fault in itself, only where it leads.
    chmod(open.c_str(), 0755);
    EXPECT_EQ(Run({"package", "verify", "p.zip", "--keys", "k4"}).exitCode, 0);
    EXPECT_EQ(Run({"package", "verify", "p.zip", "--keys", "k5"}).exitCode, 0);
    EXPECT_EQ(Update("p.zip", kFast).exitCode, 0);
}

// Anyone can check a package with standard tools, and minisign's own
// signatures, prehashed or legacy, are taken.
TEST_F(PackageTest, SignaturesInteroperateWithMinisign) {
    // An ASSERT and not a skip: without the minisign program this test fails.
    ASSERT_EQ(std::system("minisign -v >/dev/null 2>&1"), 0) << "minisign is not installed";
    ASSERT_EQ(Create("p.zip", {"--sign-key", "trusted.sec"}).exitCode, 0);
    const std::string d = NativePathBytes(dir_.Folder());
    // Runs a command in the test's folder and returns 0 only on success. The parentheses make the
    // redirection cover the whole chain and not just its last command.
    const auto sh = [&](const std::string& command) {
        return std::system(("cd '" + d + "' && (" + command + ") >/dev/null 2>&1").c_str());
    };
    // Uses none of the program's own code to check: unzip unpacks, minisign checks the manifest's
    // signature, and sha256sum checks the files against SHA256SUMS.
    EXPECT_EQ(sh("mkdir x && cd x && unzip -q ../p.zip && minisign -Vm manifest.json -p "
                 "../keys/trusted.pub && sha256sum -c SHA256SUMS"),
              0);
    // Altered after signing: minisign refuses it too.
    EXPECT_NE(sh("cd x && echo ' ' >> manifest.json && minisign -Vm manifest.json -p "
                 "../keys/trusted.pub"),
              0);
    ASSERT_EQ(Create("u.zip").exitCode, 0);
    // `unzip -p` gives the member's exact bytes. They have to be exact, since the signature made
    // over `m.json` is later attached to the manifest inside `u.zip`.
    ASSERT_EQ(sh("unzip -p u.zip manifest.json > m.json"), 0);
    for (const char* form : {"", "-l"}) {
        SCOPED_TRACE(*form ? "legacy" : "prehashed");
        // The earlier signature is removed first, so each round attaches one made in its own form.
        ASSERT_EQ(sh(std::string("rm -f m.json.minisig && minisign -S ") + form +
                     " -s trusted.sec -m m.json -t 'release 2.1.7'"),
                  0);
        // Attaches a signature made elsewhere, with no secret key given. `u.zip` is left unsigned
        // through `--out`, so the next round starts from the same package.
        const ProgramResult r = Run({"package", "sign", "u.zip", "--signature", "m.json.minisig",
                                     "--keys", "keys", "--out", "s.zip"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const ProgramResult show = Run({"package", "show", "s.zip", "--keys", "keys"});
        EXPECT_NE(show.out.find("Signature: signed by trusted key 7FBD3664A6FC52AC"),
                  std::string::npos)
            << show.out;
        EXPECT_NE(show.out.find("Trusted comment: release 2.1.7"), std::string::npos);
        // Showing the signature is not enough: a run has to take both forms as well.
        EXPECT_EQ(Update("s.zip", kFast).exitCode, 0);
    }
    // A signature of another manifest is refused when its key is known.
    ASSERT_EQ(sh("echo '{}' > other.json && minisign -S -s trusted.sec -m other.json"), 0);
    // The signature is sound and by the trusted key, but over `{}`. It must be refused when it is
    // attached, with the same words a run would use.
    const ProgramResult r = Run({"package", "sign", "u.zip", "--signature", "other.json.minisig",
                                 "--keys", "keys", "--out", "t.zip"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find("does not match the manifest"), std::string::npos) << r.err;
}
#endif

}  // namespace
}  // namespace sorv
