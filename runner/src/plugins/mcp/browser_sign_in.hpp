// A browser sign-in to a remote MCP server, around our OAuth client: the
// challenge probe, the start of the authorization (with its 45-second
// limit), the hint for servers that register no clients, and the code
// exchange of the callback. Nothing here opens a browser, listens for a
// callback or stores anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/host_http.hpp"
#include "runner/src/plugins/mcp/oauth_client.hpp"

namespace zelto::mcp {

// The OAuth options of one server for one sign-in: the client id and
// secret resolved, the rest as the plugin wrote them.
struct OAuthSettings {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> token_variable;
  std::optional<std::string> client_id_variable;
  std::optional<std::string> client_secret_variable;
  std::optional<std::string> client_name;
  std::optional<std::string> callback_url;
  std::optional<std::string> auth_server_metadata_url;
  std::optional<std::uint16_t> callback_port;
};

// How the user signs in when the authorization server registers no
// clients on the fly: the plugin variables to fill instead.
std::string explain_missing_client_registration(const OAuthSettings& settings, std::string_view display_name);

// One POST of an `initialize` request with only the two content headers:
// the first WWW-Authenticate value of a 401 when it is visible ASCII (tabs
// allowed), else none. Never fails; the body is never read.
Task<std::optional<std::string>> probe_auth_challenge(const HostHttp& http, std::string server_url);

// The pending authorization and the URL the browser opens.
struct BeganAuthorization {
  OAuthAuthorization pending;
  std::string url;
};

// Starts a browser sign-in: probe, then known metadata or discovery,
// registration unless a client id is known, then pending.
Task<Result<BeganAuthorization>> begin_oauth_authorization(std::string redirect_uri, HostHttp http,
                                                           std::string server_url, std::string display_name,
                                                           OAuthSettings settings, std::vector<std::string> scopes);

// The same within 45 seconds on `clock`: "{name} did not answer the sign-in
// in time." after that, the start dropped.
inline constexpr std::chrono::seconds kBeginSignInLimit{45};
Task<Result<BeganAuthorization>> begin_sign_in_with_timeout(Clock& clock, std::string redirect_uri, HostHttp http,
                                                            std::string server_url, std::string display_name,
                                                            OAuthSettings settings, std::vector<std::string> scopes);

// Turns the browser's callback into the saved-sign-in document {client_id,
// tokens, signed_in_at}: "The sign-in was denied." for an `error` in the
// query (nothing sent), "{name} rejected the sign-in: {error}" when the
// exchange fails.
Task<Result<json::Value>> complete_authorization_code(OAuthAuthorization pending, std::string callback_url,
                                                      std::string display_name, double now);

}  // namespace zelto::mcp
