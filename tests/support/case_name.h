#pragma once

#include <gtest/gtest.h>

#include <string>

namespace sorv::test {

// Names a table case's test after the case's own name field.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& p) {
    return p.param.name;
}

}  // namespace sorv::test
