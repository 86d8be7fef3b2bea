// A tool call's arguments as the review model sees them: the fields that
// decide an action's risk first and whole, the rest cut in the middle with
// the cut marked, so that no padding can push what matters out of sight.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::review {

// The bound on the text of the fields that do not decide.
inline constexpr std::size_t max_argument_bytes = 4000;
// The bound on one deciding field (a path, a command, typed text); past it
// the field keeps its head and its tail.
inline constexpr std::size_t max_deciding_field_bytes = 12000;

// Whether the key names a field that decides an action's risk.
bool is_deciding_field(std::string_view key);

// The text kept whole up to `max_bytes`; past it its head and its tail at
// character boundaries around "…[N bytes left out]…".
std::string cut_in_middle(std::string_view text, std::size_t max_bytes);

// An object's deciding fields first, in the order given, then the others;
// in a deciding field every run of more than eight white space characters
// is shown as "…[N white space characters]…", and a field past its bound
// is cut in the middle. Pretty JSON.
std::string review_arguments_text(const json::Value& arguments);

}  // namespace zelto::review
