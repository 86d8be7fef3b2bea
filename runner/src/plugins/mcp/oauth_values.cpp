/*
 * Reads text members of JSON answers and builds the scope list.
 */
#include "runner/src/plugins/mcp/oauth_values.hpp"

namespace zelto::mcp {

// The pointer refers into `value`, so it must not outlive or survive changes to it.
const std::string* string_member(const json::Value& value, std::string_view name) {
  const json::Value* member = value.find(name);
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

std::string join_scopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const std::string& scope : scopes) {
    if (!out.empty()) out += ' ';
    out += scope;
  }
  return out;
}

}  // namespace zelto::mcp
