// Tool-call ids in the form provider APIs accept.
#pragma once

#include <string>
#include <string_view>

namespace zelto::agent {

// At most 64 characters: the first 64 characters of `id`, each one that is
// not an ASCII letter, digit, "-" or "_" replaced by one "_" (an invalid
// UTF-8 byte counts as one character).
std::string sanitize_tool_id(std::string_view id);

}  // namespace zelto::agent
