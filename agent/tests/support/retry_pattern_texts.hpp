// One text per pattern of the retry classification tables, written from
// what the pattern means, so a typo in any pattern fails the tests that
// match each pattern against its text.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace zelto::testing {

struct PatternCase {
  std::span<const std::string_view> table;
  const char* table_name;
  std::size_t index;
  std::string_view text;
};

// Every pattern of every table once, in table order.
std::vector<PatternCase> pattern_cases();

}  // namespace zelto::testing
