// The JSON object of a tool call, from the argument text a provider
// streamed for it, however cut off or broken.
#pragma once

#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::agent {

// Never fails. Leading and trailing Unicode white space is trimmed; an empty
// text gives {}. Otherwise the first value read by, in order, the repairing
// strict parse, the lenient reader on the text and the lenient reader on the
// text with its string controls escaped is taken; a value that is not an
// object, or no value, gives {}.
json::Value parse_tool_arguments(std::string_view text);

}  // namespace zelto::agent
