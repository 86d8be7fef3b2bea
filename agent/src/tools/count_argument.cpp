/*
 * Reduces a JSON number to a count by trying the exact unsigned value first, then the sign, then
 * the double.
 */
#include "agent/src/tools/count_argument.hpp"

#include <cmath>
#include <limits>

namespace zelto::tools {

std::optional<std::uint64_t> saturating_count(const json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  if (auto whole = value.as_u64()) return *whole;
  if (value.is_integer()) return 0;  // a negative integer
  const double number = value.float_value();
  // The negated test also catches NaN, which the cast below could not take: 2.9 gives 2, -0.5
  // gives 0.
  if (!(number > 0)) return 0;
  // 2^64 is the first double beyond the range.
  if (number >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(number);
}

std::optional<std::uint64_t> count_member(const json::Value& arguments, std::string_view name) {
  const json::Value* member = arguments.find(name);
  return member != nullptr ? saturating_count(*member) : std::nullopt;
}

}  // namespace zelto::tools
