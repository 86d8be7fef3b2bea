// How the Runner starts or reaches an mcp.json server, from its normalized
// entry: a program over standard input and output, or a URL over
// streamable HTTP with its sign-in options, plus a time-out, a description,
// tool rules and the on/off flag. "${NAME}" references stay as written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/plugins/mcp_json/ordered_json.hpp"
#include "runner/src/plugins/mcp_json/server_entry_keys.hpp"
#include "runner/src/state/records/plugins/tool_hints.hpp"

namespace zelto::mcp_json {

// Optional texts are kept exactly as written; blank ones count as absent.
struct McpOAuthConfig {
  std::vector<std::string> scopes;
  std::optional<std::uint16_t> callback_port;  // 1 to 65535
  std::optional<std::string> callback_url;
  std::optional<std::string> auth_server_metadata_url;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> client_name;

  friend bool operator==(const McpOAuthConfig&, const McpOAuthConfig&) = default;
};

struct McpStdioTransport {
  std::string command;  // trimmed
  std::vector<std::string> args;
  NamedTexts env;  // in order, repeats kept
  std::optional<std::string> cwd;

  friend bool operator==(const McpStdioTransport&, const McpStdioTransport&) = default;
};

struct McpHttpTransport {
  std::string url;  // trimmed
  NamedTexts headers;
  std::optional<McpOAuthConfig> oauth;  // none: reached without a sign-in
  bool sse = false;

  friend bool operator==(const McpHttpTransport&, const McpHttpTransport&) = default;
};

using McpTransport = std::variant<McpStdioTransport, McpHttpTransport>;

struct McpServerSettings {
  std::optional<std::uint64_t> timeout_seconds;
  std::optional<std::string> description;  // trimmed, never blank
  std::vector<plugins::ToolRule> tool_rules;
  McpTransport transport;
  bool enabled = true;

  friend bool operator==(const McpServerSettings&, const McpServerSettings&) = default;
};

inline constexpr std::string_view no_command_or_url_text = "Give the server a command to run or a URL to connect to.";

// The first broken rule's message ends it; nothing is left behind.
Result<McpServerSettings> build_server_settings(const OrderedJson& entry);

// The camelCase member when the object has one, else the snake_case one;
// its text when that is not blank. A blank or non-text camelCase member
// hides the snake_case one.
std::optional<std::string> oauth_text_member(const OrderedJson& object, std::string_view camel, std::string_view snake);
// An optional "+" and ASCII digits whose value fits 16 bits.
std::optional<std::uint16_t> parse_port_text(std::string_view text);
Result<std::vector<std::string>> read_scopes_list(const OrderedJson& value);

// A URL's scheme and host lower-cased (an IPv6 host in brackets, in its
// shortest form); none when the text is no absolute URL with a host.
struct UrlHost {
  std::string scheme;
  std::string host;
};
std::optional<UrlHost> parse_url_host(std::string_view url);
// http on localhost, 127.0.0.1 or [::1].
bool is_loopback_http_url(const std::optional<UrlHost>& url);
bool is_https_or_loopback_url(const std::optional<UrlHost>& url);

}  // namespace zelto::mcp_json
