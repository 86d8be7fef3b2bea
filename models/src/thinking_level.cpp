/*
 * Converts thinking levels to names and back through one shared table, so the two directions
 * cannot disagree. Naming is a direct index, parsing a linear scan.
 */
#include "models/src/thinking_level.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "base/src/text/ascii_case.hpp"

namespace zelto::models {

namespace {

constexpr const auto& level_table = json::fields<ThinkingLevel>;

// thinking_level_name indexes the names by the enumerator's value.
constexpr bool names_follow_values() {
  for (std::size_t i = 0; i < level_table.values.size(); ++i) {
    if (static_cast<std::size_t>(level_table.values[i]) != i) return false;
  }
  return true;
}
// Swapping "low" and "medium" in the table would put value 3 at index 2 and stop the build here,
// instead of returning wrong names.
static_assert(names_follow_values());

}  // namespace

std::string_view thinking_level_name(ThinkingLevel level) {
  return level_table.names[static_cast<std::size_t>(level)];
}

Result<ThinkingLevel> parse_thinking_level(std::string_view text) {
  for (std::size_t i = 0; i < level_table.names.size(); ++i) {
    if (text::equal_ignoring_ascii_case(text, level_table.names[i])) return level_table.values[i];
  }
  return fail("Unknown thinking level: " + std::string(text));
}

}  // namespace zelto::models
