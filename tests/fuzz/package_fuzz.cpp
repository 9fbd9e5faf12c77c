// Fuzzes the package reader (zip, manifest, signature, digests) with
// arbitrary files, and the manifest and signature readers with arbitrary
// text. Nothing may read outside the input or inflate past its bounds.
#include <cstdlib>
#include <string>

#include "images/package_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    sorv::Package package;
    std::string problem;
    if (sorv::ReadPackage(bytes, package, problem)) {
        if (package.Bytes(sorv::kRoleFw) == nullptr || package.sha256.size() != 64) std::abort();
        size_t total = 0;
        for (const sorv::ZipMember& m : package.files)
            total += m.bytes.size();
        if (total > size * 1100 + 1000000) std::abort();
        const sorv::SignatureVerdict v = sorv::CheckTrust(package, sorv::TrustedKeys{});
        if (v.state == sorv::SignatureState::Trusted) std::abort();
    } else if (problem.empty()) {
        std::abort();
    }
    sorv::Manifest manifest;
    if (!sorv::ParseManifest(bytes, manifest, problem) && problem.empty()) std::abort();
    const std::string text(data, data + size);
    sorv::MinisignSignature signature;
    sorv::ParseSignature(text, signature, problem);
    sorv::MinisignPublicKey key;
    sorv::ParsePublicKey(text, key, problem);
    return 0;
}
