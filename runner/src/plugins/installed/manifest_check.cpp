/*
 * Turns JSON from outside into a manifest and refuses one whose content cannot be used.
 * manifest_from_json reads the form first, then hands the result to validate_manifest, which goes
 * from the plugin's own fields to its servers and stops at the first problem, so a caller gets one
 * message at a time. Nothing here changes the manifest.
 */
#include "runner/src/plugins/installed/manifest_check.hpp"

#include <string>
#include <variant>
#include <vector>

#include "base/src/text/quote_text.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/installed/plugin_names.hpp"
#include "runner/src/plugins/installed/variable_expansion.hpp"

namespace zelto::installed {
namespace {

std::vector<std::string> secret_names(const plugins::Manifest& manifest) {
  std::vector<std::string> names;
  for (const plugins::VariableSpec& variable : manifest.variables) {
    if (variable.secret) names.push_back(variable.name);
  }
  return names;
}

Status check_server(const std::string& name, const plugins::ServerSpec& server,
                    const std::vector<std::string>& secrets) {
  if (name.empty()) return Error("A server needs a name.");
  if (const auto* stdio = std::get_if<plugins::StdioServer>(&server)) {
    if (text::trim_unicode(stdio->command).empty()) return Error("Server " + name + " has no command.");
    std::vector<std::string> words = stdio->args;
    // The command joins its arguments in a copy, so that one search covers both and the manifest
    // stays as it was.
    words.push_back(stdio->command);
    if (auto secret = secret_on_command_line(words, secrets))
      return Error(secret_on_command_line_text("Server " + name, *secret));
    return {};
  }
  // std::get throws for anything but an HttpServer, so a further kind of server needs its own
  // branch above.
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
  // Gathered once, since the same names are checked against each server.
  const std::vector<std::string> secrets = secret_names(manifest);
  for (const auto& [name, server] : manifest.servers) {
    ZELTO_TRY_STATUS(check_server(name, server, secrets));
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
