#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace sorv::test {

// A folder of its own with sample images in s/, where sorvisp runs with its
// locks and history kept there; line ends made plain.
class SampleFolderTest : public testing::Test {
  protected:
    void SetUp() override {
        SetUserFolders(dir_.Folder());
        ASSERT_EQ(Run({"sample", "--out", "s"}).exitCode, 0);
    }
    ProgramResult Run(const std::vector<std::string>& args) {
        ProgramResult r = RunSorvisp(args, dir_.Folder());
        std::erase(r.out, '\r');
        return r;
    }
    TempDir dir_;
};

}  // namespace sorv::test
