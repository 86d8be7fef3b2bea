// Reading a count (a line offset, a limit) from a tool argument.
#pragma once

#include <cstdint>
#include <optional>

#include "base/src/json/value.hpp"

namespace zelto::tools {

// Any JSON number as an unsigned 64-bit count: the fraction dropped,
// negative values 0, values beyond the range the largest count. None for
// any other JSON type (the argument then counts as absent).
std::optional<std::uint64_t> saturating_count(const json::Value& value);

// The same for an optional member of a tool's arguments.
std::optional<std::uint64_t> count_member(const json::Value& arguments, std::string_view name);

}  // namespace zelto::tools
