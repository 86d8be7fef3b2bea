#include "runner/src/plugins/installed/manifest_check.hpp"

#include <string>
#include <variant>

#include "base/src/text/quote_text.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/installed/plugin_names.hpp"

namespace zelto::installed {
namespace {

Status check_server(const std::string& name, const plugins::ServerSpec& server) {
  if (name.empty()) return Error("A server needs a name.");
  if (const auto* stdio = std::get_if<plugins::StdioServer>(&server)) {
    if (text::trim_unicode(stdio->command).empty()) return Error("Server " + name + " has no command.");
    return {};
  }
  const std::string& url = std::get<plugins::HttpServer>(server).url;
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return Error("Server " + name + " has no http(s) URL.");
  }
  return {};
}

}  // namespace

Status validate_manifest(const plugins::Manifest& manifest) {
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

Result<plugins::Manifest> manifest_from_json(const json::Value& value) {
  Result<plugins::Manifest> manifest = plugins::manifest_from_value(value);
  if (!manifest.ok()) return Error("Not a plugin manifest: " + manifest.error().message());
  ZELTO_TRY_STATUS(validate_manifest(*manifest));
  return manifest;
}

}  // namespace zelto::installed
