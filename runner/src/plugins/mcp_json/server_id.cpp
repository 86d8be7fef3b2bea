/*
 * Derives a server's id from its name, falling back to a hash when no slug is left.
 */
#include "runner/src/plugins/mcp_json/server_id.hpp"

#include "base/src/base/sha256.hpp"
#include "runner/src/plugins/installed/plugin_names.hpp"

namespace zelto::mcp_json {

std::string server_id_for_name(std::string_view name) {
  std::string id = installed::slugify_name(name);
  if (id.size() > max_server_id_length) {
    id.resize(max_server_id_length);
    while (!id.empty() && id.back() == '-') id.pop_back();
  }
  if (!id.empty()) return id;
  // Hashes the name itself, since the empty slug could not tell such names apart.
  const auto digest = sha256(name);
  return "mcp-" + hex_lower(digest.data(), 4);
}

}  // namespace zelto::mcp_json
