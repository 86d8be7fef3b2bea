// Our OAuth client for remote MCP servers: finding the authorization
// server (protected-resource metadata, then authorization-server
// metadata), registering as a public native client, the authorization code
// with PKCE S256 and a resource indicator, and the token endpoint's
// exchange and refresh. Metadata is trusted only as far as it is checked:
// the issuer is the one asked for, the resource is the server's, and every
// endpoint takes tokens only over https (or http to this machine).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/host_http.hpp"

namespace zelto::mcp {

struct AuthServerMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::vector<std::string> code_challenge_methods;
  std::vector<std::string> token_endpoint_auth_methods;
};

// Reads an RFC 8414 document: `authorization_endpoint` and `token_endpoint`
// are required; with `expected_issuer` the `issuer` must equal it.
Result<AuthServerMetadata> read_auth_server_metadata(const json::Value& document,
                                                     std::optional<std::string_view> expected_issuer = {});

// GETs a metadata document with `accept: application/json`: "{name}'s
// authorization server metadata did not load: {error}", "… answered {code
// reason}." (the body unread), "… does not read: {error}".
Task<Result<AuthServerMetadata>> fetch_auth_server_metadata(std::string url, std::string display_name,
                                                            const HostHttp& http);

// Where the server's authorization server is and what the resource is
// called.
struct Discovered {
  AuthServerMetadata metadata;
  std::string resource;
  std::optional<std::string> challenge_scope;  // `scope` of the challenge
};

// From the challenge's `resource_metadata`, else the server's
// `/.well-known/oauth-protected-resource{path}` and then without the path;
// its first authorization server (the server's origin without one); that
// server's `/.well-known/oauth-authorization-server{path}`, then the OpenID
// forms; none of them: `/authorize`, `/token` and `/register` on its origin.
Task<Result<Discovered>> discover_authorization(const HostHttp& http, std::string server_url,
                                                std::optional<std::string> challenge);

// A value of a `WWW-Authenticate: Bearer` challenge's parameter, unquoted.
std::optional<std::string> challenge_parameter(std::string_view challenge, std::string_view name);

// What a sign-in registers or names as its client.
struct RegistrationSettings {
  std::string redirect_uri;
  std::vector<std::string> scopes;
  std::string client_name = "Zelto";
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> challenge;  // WWW-Authenticate of the probe
};

// The registration request's body, members in their fixed order.
std::string registration_body(const RegistrationSettings& settings);

// The error code of a failure to register a client.
inline constexpr std::string_view kRegistrationFailure = "registration";

// One server's authorization: fresh, then pending (an authorization URL
// waits for its callback), then authorized (tokens in hand). Move-only:
// whoever holds the pending authorization holds its verifier and state.
class OAuthAuthorization {
 public:
  enum class Stage { fresh, pending, authorized };

  // Fails when the URL does not parse as an absolute http(s) URL.
  static Result<OAuthAuthorization> create(std::string server_url, HostHttp http);

  OAuthAuthorization(OAuthAuthorization&&) noexcept;
  OAuthAuthorization& operator=(OAuthAuthorization&&) noexcept;
  ~OAuthAuthorization();

  Stage stage() const;

  // Known metadata: start() then does no discovery.
  void set_metadata(AuthServerMetadata metadata);

  // Discovery unless metadata was set, registration unless a client id is
  // given (a failure has the code kRegistrationFailure), then pending.
  Task<Status> start(RegistrationSettings settings);

  // The URL the browser opens; fails unless pending.
  Result<std::string> authorization_url() const;

  // Reads `code` and `state` from the callback URL's query, checks the
  // state, exchanges the code; then authorized.
  Task<Status> exchange(std::string callback_url);

  // After the exchange.
  const std::string& client_id() const;
  const json::Value& token_answer() const;  // null before

  struct Data;

 private:
  explicit OAuthAuthorization(std::unique_ptr<Data> data);
  std::unique_ptr<Data> data_;
};

// A token request at the token endpoint: the fields, then the client's
// authentication (`client_secret_basic` unless the metadata lists only
// `client_secret_post`; `client_id` in the form without a secret). The
// answer's JSON object when it holds an `access_token` text, else a failure
// naming the server's error.
Task<Result<json::Value>> request_tokens(const HostHttp& http, const AuthServerMetadata& metadata,
                                         const std::string& client_id, const std::optional<std::string>& client_secret,
                                         std::vector<std::pair<std::string, std::string>> fields);

}  // namespace zelto::mcp
