// Small installed plugins for the plugin state tests.
#pragma once

#include <string>
#include <string_view>

#include "runner/src/state/records/plugins/installed_plugin.hpp"

namespace zelto::testing {

plugins::HttpServer http_server(std::string url, std::optional<plugins::AuthSpec> auth = std::nullopt);
plugins::OauthSignIn oauth_sign_in(bool optional = false, std::optional<std::string> token_variable = std::nullopt);

// A plugin with the given servers and no variables, source "marketplace".
plugins::Installed installed_plugin(std::string id, std::map<std::string, plugins::ServerSpec> servers);

}  // namespace zelto::testing
