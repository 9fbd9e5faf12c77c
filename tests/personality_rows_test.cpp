// The test DRM driver's personalities (C, in the guest's kernel) against the
// emulated kernel's and the hints' (C++): the guest compares how the two
// behave, this compares what they say.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/linux/driver_personality.h"

namespace sorv {
namespace {

using Row = std::map<std::string, std::string>;  // field: its initialiser as written

std::string SourceText(const char* name) {
    std::ifstream in(std::filesystem::path(SORV_SOURCE_DIR) / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The designated initialisers of the C table, row by row.
std::vector<Row> CRows(const std::string& source) {
    std::vector<Row> rows;
    const auto start = source.find("personalities[] = {");
    if (start == std::string::npos) return rows;
    const auto end = source.find("\n};", start);
    const std::string table = source.substr(start, end - start);
    const std::regex row(R"(\{([^{}]*)\})");
    const std::regex field(R"(\.(\w+)\s*=\s*("[^"]*"|\w+))");
    for (std::sregex_iterator r(table.begin(), table.end(), row), none; r != none; ++r) {
        const std::string body = (*r)[1];
        Row fields;
        for (std::sregex_iterator f(body.begin(), body.end(), field); f != none; ++f)
            fields[(*f)[1]] = (*f)[2];
        rows.push_back(fields);
    }
    return rows;
}

// A C initialiser's value: a number, an errno, a macro of the file, a bool.
long ValueOf(const std::string& source, const std::string& text) {
    static const std::map<std::string, long> kNames = {
        {"0", 0},
        {"false", 0},
        {"true", 1},
        {"EIO", EIO},
        {"ENXIO", ENXIO},
        {"EBUSY", EBUSY},
        {"ETIMEDOUT", ETIMEDOUT},
    };
    if (const auto n = kNames.find(text); n != kNames.end()) return n->second;
    if (std::isdigit(static_cast<unsigned char>(text[0]))) return std::stol(text);
    std::smatch define;
    if (std::regex_search(source, define, std::regex("#define " + text + R"(\s+(\d+))")))
        return std::stol(define[1]);
    ADD_FAILURE() << "unknown value in the C table: " << text;
    return -1;
}

TEST(PersonalityRowsTest, TestDriverRowsAreTheEmulatedKernels) {
    const std::string source = SourceText("tests/kernel/module/sorv_test_dp.c");
    const std::vector<Row> cRows = CRows(source);
    const auto cxxRows = linuxdrm::Personalities();
    ASSERT_EQ(cRows.size(), cxxRows.size()) << "a personality in one table only";
    for (const Row& c : cRows) {
        ASSERT_TRUE(c.contains("name"));
        const std::string name = c.at("name").substr(1, c.at("name").size() - 2);
        SCOPED_TRACE(name);
        const linuxdrm::DriverPersonality* p = linuxdrm::PersonalityByName(name);
        ASSERT_NE(p, nullptr) << "in the test driver only";
        // Unset in C is 0, as designated initialisers leave it.
        const auto value = [&](const char* key) {
            return c.contains(key) ? ValueOf(source, c.at(key)) : 0;
        };
        const std::map<std::string, long> expected = {
            {"no_sink_errno", p->noSinkErrno},
            {"no_sink_tries", p->noSinkTries},
            {"try_us", p->noSinkTryUs},
            {"silent_us", p->silentUs},
            {"suspended_errno", p->suspendedErrno},
            {"loose", !p->auxUnderConnector},
            {"named_after_port", p->auxNamedAfterConnector},
            {"detects", p->detectsAfterRestart},
            {"closes", p->closesChannelWithoutSink},
        };
        for (const auto& [key, want] : expected)
            EXPECT_EQ(value(key.c_str()), want) << key;
        for (const auto& [key, text] : c) {
            EXPECT_TRUE(key == "name" || expected.contains(key))
                << "a field of the C table not compared here: " << key;
        }
    }
}

// The hints' facts follow each driver's rows: one answer per driver on every
// kernel where the hints read it so.
TEST(PersonalityRowsTest, DriverWideFactsAgreeAcrossKernels) {
    for (const linuxdrm::DriverPersonality& p : linuxdrm::Personalities()) {
        SCOPED_TRACE(p.name);
        const linuxdrm::DriverPersonality& other = linuxdrm::PersonalityOf(
            p.driver, p.release == linuxdrm::KernelRelease::V6_1 ? linuxdrm::KernelRelease::V6_12
                                                                 : linuxdrm::KernelRelease::V6_1);
        EXPECT_EQ(p.enxioMeansLineDown, other.enxioMeansLineDown);
        EXPECT_EQ(p.busyOnFirmwarePorts, other.busyOnFirmwarePorts);
        EXPECT_EQ(p.noSinkErrno == EIO, other.noSinkErrno == EIO);
        EXPECT_EQ(p.suspendedErrno, other.suspendedErrno);
    }
}

}  // namespace
}  // namespace sorv
