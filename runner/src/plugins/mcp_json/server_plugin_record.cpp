/*
 * Turns one mcp.json entry into the record of an installed plugin. installed_from_mcp_json_entry
 * first turns away entries that can't be used, then fills a manifest from the settings: the server
 * comes from server_spec_from_settings, and the description from default_mcp_server_description
 * when the entry has none. The spec's sign-in part is built only for a URL server whose settings
 * carry an oauth config.
 */
#include "runner/src/plugins/mcp_json/server_plugin_record.hpp"

#include <map>

#include "base/src/json/scalar_text.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"

namespace zelto::mcp_json {
namespace {

// Sorted by name; of repeated names the last one wins.
std::map<std::string, std::string> text_map(const NamedTexts& pairs) {
  std::map<std::string, std::string> map;
  for (const auto& [name, value] : pairs) map.insert_or_assign(name, value);
  return map;
}

plugins::OauthSignIn oauth_sign_in(const McpOAuthConfig& config) {
  plugins::OauthSignIn sign_in;
  sign_in.scopes = config.scopes;
  sign_in.client_id = config.client_id;
  sign_in.client_secret = config.client_secret;
  sign_in.client_name = config.client_name;
  sign_in.callback_url = config.callback_url;
  sign_in.auth_server_metadata_url = config.auth_server_metadata_url;
  sign_in.callback_port = config.callback_port;
  // build_server_settings fills in a default oauth config for a URL server that says nothing about
  // signing in, so a config here doesn't prove that the server wants one.
  sign_in.optional = true;
  return sign_in;
}

std::string repaired(std::string_view text) {
  std::string out;
  json::append_repaired_utf8(out, text);
  return out;
}

}  // namespace

plugins::ServerSpec server_spec_from_settings(const McpServerSettings& settings) {
  if (const auto* stdio = std::get_if<McpStdioTransport>(&settings.transport)) {
    return plugins::StdioServer{stdio->command, stdio->args, text_map(stdio->env), stdio->cwd, settings.timeout_seconds};
  }
  const auto& http = std::get<McpHttpTransport>(settings.transport);
  plugins::HttpServer server{http.url, text_map(http.headers), std::nullopt, settings.timeout_seconds};
  // Without an oauth config auth stays empty, as for an entry with its own Authorization header
  // and no oauth member.
  if (http.oauth) server.auth = plugins::AuthSpec(oauth_sign_in(*http.oauth));
  return server;
}

std::string default_mcp_server_description(const McpServerSettings& settings) {
  if (const auto* stdio = std::get_if<McpStdioTransport>(&settings.transport)) {
    const std::string_view command = stdio->command;
    const std::size_t slash = command.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? command : command.substr(slash + 1);
    // "/usr/local/bin/npx" gives "npx", and "npx" stays whole. A command ending in "/" leaves no
    // file name, so all of it is shown.
    return "Local MCP server · " + repaired(file.empty() ? command : file);
  }
  const std::optional<UrlHost> url = parse_url_host(std::get<McpHttpTransport>(settings.transport).url);
  if (!url || url->host.empty()) return "Remote MCP server";
  return "Remote MCP server · " + url->host;
}

std::optional<plugins::Installed> installed_from_mcp_json_entry(const McpServerEntry& entry) {
  const McpServerSettings* settings = entry.valid_settings();
  if (settings == nullptr || !settings->enabled || entry.problem) return std::nullopt;
  plugins::Installed record;
  plugins::Manifest& manifest = record.manifest;
  manifest.id = entry.id;
  manifest.name = entry.name;
  manifest.description = settings->description ? *settings->description : default_mcp_server_description(*settings);
  manifest.icon = std::holds_alternative<McpStdioTransport>(settings->transport) ? "terminal" : "globe";
  // server_status_report looks up the saved sign-in under this same server name, so the two must
  // change together.
  manifest.servers.emplace(std::string(mcp_json_server_name), server_spec_from_settings(*settings));
  manifest.tools.exposure = settings->tool_rules;
  record.source = std::string(installed::mcp_json_source);
  record.installed_at = 0;
  return record;
}

}  // namespace zelto::mcp_json
