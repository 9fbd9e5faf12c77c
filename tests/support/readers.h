#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/profile_reader.h"

namespace sorv::test {

// Every INI reader of this build: ours everywhere, and the Win32 one in the
// Windows build, so that the same cases hold both to the same rules.
struct NamedReader {
    const char* name;
    ProfileReader* reader;
};

inline std::vector<NamedReader> AllProfileReaders() {
    std::vector<NamedReader> readers{{"Own", &PortableProfileReader()}};
#ifdef _WIN32
    readers.push_back({"Win32", &PlatformProfileReader()});
#endif
    return readers;
}

inline std::string ReaderName(const testing::TestParamInfo<NamedReader>& info) {
    return info.param.name;
}

}  // namespace sorv::test
