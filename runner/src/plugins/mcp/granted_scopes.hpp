// What a server's refusal of a token teaches about the scopes it wants:
// the scopes are remembered for the next sign-in, which then asks for all
// of them, and the refused sign-in is forgotten so the server reads as
// needing one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runner/src/plugins/mcp/mcp_error.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp {

// The `scope="…"` attribute of a WWW-Authenticate challenge, up to its
// closing quote or the end; empty when it names none.
std::string challenge_scope(std::string_view challenge);

// Remembers the union of the server's remembered, granted and `required`
// scopes under "scope:{server}", forgets its sign-in, saves the challenge,
// drops the plugin's connections and clears its status override, so it
// reads as needing a sign-in. Takes the plugin lock itself.
void check_granted_scopes(app::App& app, std::string_view plugin_id, std::string_view server,
                          std::string_view required, std::string_view challenge);

// The challenge of a refusal for want of a sign-in (401 with a
// WWW-Authenticate value) on a request after the handshake; none for any
// other error.
std::optional<std::string> sign_in_refusal(const McpError& error);

// Whether the plugin's server signs in with OAuth, so that a refusal can
// lead to a sign-in. Takes the plugin lock itself.
bool server_signs_in_with_oauth(app::App& app, std::string_view plugin_id, std::string_view server);

}  // namespace zelto::mcp
