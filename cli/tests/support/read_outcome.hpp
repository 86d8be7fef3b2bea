// Checks one read of a table case: the record it must give or, when the
// case gives none, the fault it must fail with (positions left out).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "agent/src/base/result.hpp"
#include "cli/tests/support/record_modes.hpp"

namespace zelto::testing {

template <class T>
::testing::AssertionResult read_as_expected(const Result<T>& got, const std::optional<T>& want,
                                            std::string_view fault) {
  if (want) {
    if (!got.ok()) return ::testing::AssertionFailure() << "failed: " << got.error().message();
    if (!(*got == *want)) {
      return ::testing::AssertionFailure() << "read " << ::testing::PrintToString(*got) << ", expected "
                                           << ::testing::PrintToString(*want);
    }
    return ::testing::AssertionSuccess();
  }
  if (got.ok()) return ::testing::AssertionFailure() << "read " << ::testing::PrintToString(*got);
  const std::string found = fault_without_position(got.error());
  if (found != fault) return ::testing::AssertionFailure() << "failed with \"" << found << "\", expected \"" << fault << '"';
  return ::testing::AssertionSuccess();
}

}  // namespace zelto::testing
