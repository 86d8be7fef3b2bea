// The id of an mcp.json server, derived from its name. Ids name folders
// (plugins/{id}) and secrets, so this rule never changes.
#pragma once

#include <string>
#include <string_view>

namespace zelto::mcp_json {

inline constexpr std::size_t max_server_id_length = 48;

// The name's slug (plugin_names.hpp) cut to 48 characters, a "-" left at
// the cut dropped; for a name without a letter or digit of a–z, 0–9:
// "mcp-" and the first four bytes of the SHA-256 of the name as given, in
// lower-case hex. "My Server!" -> "my-server".
std::string server_id_for_name(std::string_view name);

}  // namespace zelto::mcp_json
