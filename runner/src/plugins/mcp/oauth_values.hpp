// Small readers and writers of the values OAuth answers and requests hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"

namespace zelto::mcp {

// The member's text, or null when it is absent or not a string.
const std::string* string_member(const json::Value& value, std::string_view name);

// Scopes joined by single spaces ("" for none).
std::string join_scopes(const std::vector<std::string>& scopes);

}  // namespace zelto::mcp
