/*
 * Builds plugin records from a few arguments; fields not assigned here keep their type's defaults.
 */
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::testing {

plugins::HttpServer http_server(std::string url, std::optional<plugins::AuthSpec> auth) {
  plugins::HttpServer server;
  server.url = std::move(url);
  server.auth = std::move(auth);
  return server;
}

plugins::OauthSignIn oauth_sign_in(bool optional, std::optional<std::string> token_variable) {
  plugins::OauthSignIn oauth;
  oauth.optional = optional;
  oauth.token_variable = std::move(token_variable);
  return oauth;
}

// The name follows from the id: "notes" gives "Plugin notes". The install time has a fraction that
// a double holds exactly, so it can be compared for equality after being written and read back.
plugins::Installed installed_plugin(std::string id, std::map<std::string, plugins::ServerSpec> servers) {
  plugins::Installed entry;
  entry.manifest.id = id;
  entry.manifest.name = "Plugin " + id;
  entry.manifest.servers = std::move(servers);
  entry.source = "marketplace";
  entry.installed_at = 1700000000.5;
  return entry;
}

}  // namespace zelto::testing
