// What the Runner last learned from a plugin's MCP servers, kept in the
// plugin's `catalog.json` so that bots see the tools before a server is
// started again.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::plugins {

// MCP `Tool` objects as a server listed them. Each is kept as the JSON
// object it was, so no member the server sent is lost; a reading only makes
// sure of what every use needs: an object with a string `name` and an
// object `inputSchema` ("expected struct Tool", "missing field `name`").
struct McpToolListCodec {
  static bool read(json::Reader& r, const json::Input& in, std::vector<json::Value>& out);
  static void write(json::Writer& w, const std::vector<json::Value>& tools);
  static json::Value to_value(const std::vector<json::Value>& tools);
};

struct SavedServer {
  std::optional<std::string> instructions;  // as the server gave them
  std::vector<json::Value> tools;           // MCP Tool objects, in listed order
  bool resources = false;                   // the server offers resources

  friend bool operator==(const SavedServer&, const SavedServer&) = default;
};

// The content of `plugins/{id}/catalog.json`.
struct SavedCatalog {
  std::map<std::string, SavedServer> servers;  // by server name

  friend bool operator==(const SavedCatalog&, const SavedCatalog&) = default;
};

}  // namespace zelto::plugins

namespace zelto::json {
template <>
inline constexpr auto fields<plugins::SavedServer> = record("SavedServer",
    field("instructions", &plugins::SavedServer::instructions, omit_when_absent),
    field("tools", &plugins::SavedServer::tools, defaulted, with_codec<plugins::McpToolListCodec>),
    field("resources", &plugins::SavedServer::resources, defaulted, omit_when_false));
template <>
inline constexpr auto fields<plugins::SavedCatalog> = record("SavedCatalog",
    field("servers", &plugins::SavedCatalog::servers, defaulted));
}  // namespace zelto::json

namespace zelto::plugins {

// A plugin's saved tool catalog, plugins/{id}/catalog.json, is ours but
// lies in the user's folder: one past this is neither written nor read, so
// every catalog that is written can be read back. As large as one message
// of a server may be.
inline constexpr std::size_t max_saved_catalog_bytes = std::size_t{64} << 20;

// The file text: two-space indent, members in declaration order (a tool
// object's own members in name byte order).
std::string serialize_saved_catalog(const SavedCatalog& catalog);
Result<SavedCatalog> read_saved_catalog(std::string_view text);

}  // namespace zelto::plugins
