#include "runner/src/plugins/installed/manifest_check.hpp"

#include <string>
#include <variant>

#include "base/src/text/quote_text.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/installed/plugin_names.hpp"

namespace zelto::plugins {
namespace {

Status check_server(const std::string& name, const ServerSpec& server) {
  if (name.empty()) return Error("A server needs a name.");
  if (const auto* stdio = std::get_if<StdioServer>(&server)) {
    if (text::trim_unicode(stdio->command).empty()) return Error("Server " + name + " has no command.");
    return {};
  }
  const std::string& url = std::get<HttpServer>(server).url;
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return Error("Server " + name + " has no http(s) URL.");
  }
  return {};
}

}  // namespace

Status validate_manifest(const Manifest& manifest) {
  if (!is_valid_plugin_id(manifest.id)) {
    return Error("A plugin id is lowercase letters, digits, and dashes; " + text::quote_text(manifest.id) +
                 " is not.");
  }
  if (text::trim_unicode(manifest.name).empty()) return Error("The plugin has no name.");
  if (manifest.servers.empty()) return Error(manifest.name + " declares no MCP server.");
  for (const auto& [name, server] : manifest.servers) {
    ZELTO_TRY_STATUS(check_server(name, server));
  }
  return {};
}

Result<Manifest> manifest_from_json(const json::Value& value) {
  Result<Manifest> manifest = manifest_from_value(value);
  if (!manifest.ok()) return Error("Not a plugin manifest: " + manifest.error().message());
  ZELTO_TRY_STATUS(validate_manifest(*manifest));
  return manifest;
}

}  // namespace zelto::plugins
