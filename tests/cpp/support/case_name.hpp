#pragma once

// Parameterised cases carry a `name` so that `--gtest_filter` can select one
// and a failure log says which case broke; gtest rejects a name that is not
// alphanumeric-and-underscore or that occurs twice in a suite.

#include <gtest/gtest.h>

#include <string>

namespace kyven::testing_support {

struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace kyven::testing_support
