// How a plugin's MCP server is started or reached, and how a remote one
// signs its user in. A ServerSpec is always the value of one member of a
// manifest's `servers`, named by that member; an AuthSpec is always the
// `auth` of an http server. Texts may hold "${NAME}" references to the
// plugin's variables, which the MCP host fills in; nothing here reads them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/src/json/record.hpp"

namespace zelto::plugins {

// A local program, started as a child process and spoken to over its
// standard input and output.
struct StdioServer {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  // Absent: the plugin's own folder. An empty text is kept as given.
  std::optional<std::string> cwd;
  // Seconds a call of one of the server's tools may take; see
  // server_timeout_seconds.
  std::optional<std::uint64_t> timeout;

  friend bool operator==(const StdioServer&, const StdioServer&) = default;
};

// Sign-in by OAuth: a browser sign-in, or a device code when the endpoints
// are named. Every member may be left out.
struct OauthSignIn {
  std::vector<std::string> scopes;
  // Names of plugin variables: a personal access token used in place of a
  // sign-in, and the client of an OAuth app the user registered.
  std::optional<std::string> token_variable;
  std::optional<std::string> client_id_variable;
  std::optional<std::string> client_secret_variable;
  // A client the plugin itself names. Public client data (device and PKCE
  // flows), yet never written to a log.
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> device_authorization_endpoint;
  std::optional<std::string> token_endpoint;
  bool optional = false;  // the server may be used without a sign-in
  std::optional<std::string> client_name;
  std::optional<std::uint16_t> callback_port;
  std::optional<std::string> callback_url;
  std::optional<std::string> auth_server_metadata_url;

  friend bool operator==(const OauthSignIn&, const OauthSignIn&) = default;
};

// The access token is the value of the plugin variable `variable`.
struct BearerSignIn {
  std::string variable;

  friend bool operator==(const BearerSignIn&, const BearerSignIn&) = default;
};

// Tagged by `type`: "oauth", "bearer".
using AuthSpec = std::variant<OauthSignIn, BearerSignIn>;

// A remote server spoken to over streamable HTTP.
struct HttpServer {
  std::string url;
  std::map<std::string, std::string> headers;  // names compared exactly
  std::optional<AuthSpec> auth;                // absent: no sign-in
  std::optional<std::uint64_t> timeout;        // as for StdioServer

  friend bool operator==(const HttpServer&, const HttpServer&) = default;
};

// Tagged by `type`: "stdio", "http".
using ServerSpec = std::variant<StdioServer, HttpServer>;

// The time a bot's call of one of the server's tools may take: its
// `timeout`, or 600 seconds when that is absent or 0.
std::chrono::seconds server_timeout_seconds(const ServerSpec& server);

}  // namespace zelto::plugins

namespace zelto::json {
template <>
inline constexpr auto fields<plugins::StdioServer> = record("Stdio",
    field("command", &plugins::StdioServer::command),
    field("args", &plugins::StdioServer::args, defaulted),
    field("env", &plugins::StdioServer::env, defaulted),
    field("cwd", &plugins::StdioServer::cwd, omit_when_absent),
    field("timeout", &plugins::StdioServer::timeout, omit_when_absent));
template <>
inline constexpr auto fields<plugins::OauthSignIn> = record("Oauth",
    field("scopes", &plugins::OauthSignIn::scopes, defaulted),
    field("token_variable", &plugins::OauthSignIn::token_variable, omit_when_absent),
    field("client_id_variable", &plugins::OauthSignIn::client_id_variable, omit_when_absent),
    field("client_secret_variable", &plugins::OauthSignIn::client_secret_variable, omit_when_absent),
    field("client_id", &plugins::OauthSignIn::client_id, omit_when_absent),
    field("client_secret", &plugins::OauthSignIn::client_secret, omit_when_absent),
    field("device_authorization_endpoint", &plugins::OauthSignIn::device_authorization_endpoint, omit_when_absent),
    field("token_endpoint", &plugins::OauthSignIn::token_endpoint, omit_when_absent),
    field("optional", &plugins::OauthSignIn::optional, defaulted, omit_when_false),
    field("client_name", &plugins::OauthSignIn::client_name, omit_when_absent),
    field("callback_port", &plugins::OauthSignIn::callback_port, omit_when_absent),
    field("callback_url", &plugins::OauthSignIn::callback_url, omit_when_absent),
    field("auth_server_metadata_url", &plugins::OauthSignIn::auth_server_metadata_url, omit_when_absent));
template <>
inline constexpr auto fields<plugins::BearerSignIn> = record("Bearer",
    field("variable", &plugins::BearerSignIn::variable));
template <>
inline constexpr auto fields<plugins::AuthSpec> = tagged<plugins::AuthSpec>("AuthSpec", "type",
    alternative("oauth", "Oauth"),
    alternative("bearer", "Bearer"));
template <>
inline constexpr auto fields<plugins::HttpServer> = record("Http",
    field("url", &plugins::HttpServer::url),
    field("headers", &plugins::HttpServer::headers, defaulted),
    field("auth", &plugins::HttpServer::auth, omit_when_absent),
    field("timeout", &plugins::HttpServer::timeout, omit_when_absent));
template <>
inline constexpr auto fields<plugins::ServerSpec> = tagged<plugins::ServerSpec>("ServerSpec", "type",
    alternative("stdio", "Stdio"),
    alternative("http", "Http"));
}  // namespace zelto::json

namespace zelto::plugins {

// Compact text, `type` first, members in declaration order.
std::string server_spec_json(const ServerSpec& server);
// The value form: members in name byte order once printed.
json::Value server_spec_to_value(const ServerSpec& server);
Result<ServerSpec> read_server_spec_json(std::string_view text);
Result<ServerSpec> server_spec_from_value(const json::Value& value);

}  // namespace zelto::plugins
