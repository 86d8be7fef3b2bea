/*
 * Checks a normalized mcp.json entry and turns it into typed settings. build_server_settings
 * decides between a command and a URL, hands the entry to read_stdio or read_http, and then reads
 * the description, the on/off flag, the time-out and the tool rules. The readers return a Result
 * and ZELTO_TRY passes a failure straight up, so the order of the checks decides which message the
 * user gets. The URL helpers at the end check the OAuth addresses through one parsed form,
 * UrlHost.
 */
#include "runner/src/plugins/mcp_json/server_settings.hpp"

#include <boost/url/parse.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/mcp_json/tool_exposure.hpp"

namespace zelto::mcp_json {
namespace {

constexpr std::string_view port_text = "oauth.callbackPort is a port number.";
constexpr std::string_view timeout_text = "timeout is a number of seconds.";

// A member that is a text with something besides white space.
std::optional<std::string> present_text(const OrderedJson& entry, std::string_view key) {
  // Trimming only tests for blankness here. The text comes back with its outer white space, which
  // is why read_stdio and read_http trim the command and URL themselves.
  const OrderedJson* value = entry.find(key);
  if (value == nullptr || !value->is_string() || text::trim_unicode(value->as_string()).empty()) return std::nullopt;
  return value->as_string();
}

// Presence decides, not type: a first member with an unusable value still hides the second.
const OrderedJson* member_or(const OrderedJson& object, std::string_view first, std::string_view second) {
  const OrderedJson* found = object.find(first);
  return found != nullptr ? found : object.find(second);
}

Result<McpOAuthConfig> read_oauth_object(const OrderedJson& object) {
  McpOAuthConfig config;
  if (const OrderedJson* scopes = member_or(object, "scopes", "scope")) {
    // A text is split at white space, so "read write" gives two scopes. Any other kind has to pass
    // as a list of strings.
    if (scopes->is_string()) {
      for (const std::string_view word : text::split_unicode_white_space(scopes->as_string())) {
        config.scopes.emplace_back(word);
      }
    } else {
      config.scopes = ZELTO_TRY(read_scopes_list(*scopes));
    }
  }
  if (const OrderedJson* port = member_or(object, "callbackPort", "callback_port")) {
    const std::optional<std::string> written = scalar_text(*port);
    const std::optional<std::uint16_t> number = written ? parse_port_text(*written) : std::nullopt;
    // parse_port_text lets 0 through, so zero is refused here to keep the field within 1 to 65535.
    if (!number || *number == 0) return fail(std::string(port_text));
    config.callback_port = number;
  }
  config.callback_url = oauth_text_member(object, "callbackUrl", "callback_url");
  // An unreadable URL parses to none, which the loopback test answers with false, so this one
  // check refuses it too. https on localhost is also refused.
  if (config.callback_url && !is_loopback_http_url(parse_url_host(*config.callback_url))) {
    return fail("oauth.callbackUrl is http on localhost, 127.0.0.1, or [::1].");
  }
  config.auth_server_metadata_url = oauth_text_member(object, "authServerMetadataUrl", "auth_server_metadata_url");
  // Plain http passes as well when the host is a loopback one.
  if (config.auth_server_metadata_url && !is_https_or_loopback_url(parse_url_host(*config.auth_server_metadata_url))) {
    return fail("oauth.authServerMetadataUrl is an https URL.");
  }
  // These three have no format to break: a blank or non-text value counts as absent instead of
  // failing the entry.
  config.client_id = oauth_text_member(object, "clientId", "client_id");
  config.client_secret = oauth_text_member(object, "clientSecret", "client_secret");
  config.client_name = oauth_text_member(object, "clientName", "client_name");
  return config;
}

// HTTP header names ignore case, so "authorization" and "Authorization" both count.
bool has_authorization_header(const NamedTexts& headers) {
  for (const auto& [name, value] : headers) {
    if (text::equal_ignoring_ascii_case(name, "authorization")) return true;
  }
  return false;
}

Result<McpHttpTransport> read_http(const OrderedJson& entry, std::string_view url, bool sse) {
  McpHttpTransport http;
  // Trimmed before the prefix test, so leading blanks don't fail it. A URL opening with a "${"
  // reference passes that test because its scheme can't be seen yet.
  http.url = std::string(text::trim_unicode(url));
  // Exactly, in lower case: "HTTP://" is refused like any other scheme.
  if (!http.url.starts_with("http://") && !http.url.starts_with("https://") && !http.url.starts_with("${")) {
    return fail("The server's URL starts with http:// or https://.");
  }
  http.sse = sse;
  // Headers come before oauth because the default sign-in below depends on whether they hold an
  // Authorization header.
  if (const OrderedJson* headers = entry.find("headers")) http.headers = ZELTO_TRY(read_string_map(*headers, "headers"));
  const OrderedJson* oauth = entry.find("oauth");
  // Absent or true turns on a sign-in with default options, unless an Authorization header already
  // does that job. An object turns it on even beside such a header, false leaves it off, and null,
  // a number, a text or a list is refused.
  if (oauth == nullptr || (oauth->is_bool() && oauth->as_bool())) {
    if (!has_authorization_header(http.headers)) http.oauth = McpOAuthConfig{};
  } else if (oauth->is_object()) {
    http.oauth = ZELTO_TRY(read_oauth_object(*oauth));
  } else if (!oauth->is_bool()) {
    return fail("oauth is false or an object.");
  }
  return http;
}

Result<McpStdioTransport> read_stdio(const OrderedJson& entry, std::string_view command) {
  McpStdioTransport stdio;
  stdio.command = std::string(text::trim_unicode(command));
  if (const OrderedJson* args = entry.find("args")) {
    if (!args->is_array()) return fail("args is a list of strings.");
    stdio.args = ZELTO_TRY(read_string_list(args->elements(), "args"));
  }
  if (const OrderedJson* env = entry.find("env")) stdio.env = ZELTO_TRY(read_string_map(*env, "env"));
  // A blank or non-text cwd is dropped silently, unlike args and env, whose readers can fail the
  // entry.
  stdio.cwd = present_text(entry, "cwd");
  return stdio;
}

// An absent member gives an empty optional, which is a success and not a failure. A number and a
// text holding a number are both read.
Result<std::optional<std::uint64_t>> read_timeout(const OrderedJson& entry) {
  const OrderedJson* value = entry.find("timeout");
  if (value == nullptr) return std::optional<std::uint64_t>();
  std::string_view written;
  if (value->is_number()) {
    written = value->number_text();
  } else if (value->is_string()) {
    written = text::trim_unicode(value->as_string());
  } else {
    return fail(std::string(timeout_text));
  }
  double seconds = 0;
  const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), seconds);
  // The whole text must be used up: "30s" stops at the "s" and is refused.
  if (error != std::errc() || end != written.data() + written.size() || written.empty()) {
    return fail(std::string(timeout_text));
  }
  // from_chars also reads "inf" and "nan", so those have to be caught here along with zero and
  // negative numbers.
  if (!std::isfinite(seconds) || seconds <= 0) return fail(std::string(timeout_text));
  // From 1000 up the number is taken as milliseconds: 30000 becomes 30 seconds, while 999 stays
  // 999 seconds.
  if (seconds >= 1000) seconds /= 1000;
  // Rounding up keeps a small positive time from turning into 0: 0.2 gives 1, and 1500 gives 1.5
  // and then 2. The bound check has to precede the cast, since converting a double that doesn't
  // fit the integer is undefined.
  const double whole = std::ceil(seconds);
  // 2^64 is the first double past the largest u64.
  if (whole >= 18446744073709551616.0) return std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max());
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(whole));
}

}  // namespace

Result<McpServerSettings> build_server_settings(const OrderedJson& entry) {
  if (!entry.is_object() || entry.members().empty()) return fail(std::string(no_command_or_url_text));
  const OrderedJson* type_member = entry.find("type");
  // A type that isn't text counts as missing, so the choice falls to which of command and url is
  // there.
  const std::optional<std::string> type =
      type_member != nullptr && type_member->is_string() ? std::optional(type_member->as_string()) : std::nullopt;
  const std::optional<std::string> command = present_text(entry, "command");
  const std::optional<std::string> url = present_text(entry, "url");

  McpServerSettings settings;
  if (!type) {
    if (command && url) {
      return fail(
          "A server runs a command or connects to a URL, and this one has both. Set its type to stdio or http.");
    }
    if (!command && !url) return fail(std::string(no_command_or_url_text));
  } else if (*type == "stdio") {
    if (!command) return fail("Give the server a command to run.");
  } else if (!url) {
    return fail("Give the server its URL.");
  }
  // The checks above guarantee that the member this picks is set, so the dereferences below hold.
  // With a type given, every word but "stdio" means a URL, and the other member is ignored.
  const bool stdio = type ? *type == "stdio" : command.has_value();
  if (stdio) {
    settings.transport = ZELTO_TRY(read_stdio(entry, *command));
  } else {
    settings.transport = ZELTO_TRY(read_http(entry, *url, type && *type == "sse"));
  }
  if (const OrderedJson* description = entry.find("description"); description != nullptr && description->is_string()) {
    const std::string_view trimmed = text::trim_unicode(description->as_string());
    if (!trimmed.empty()) settings.description = std::string(trimmed);
  }
  const OrderedJson* disabled = entry.find("disabled");
  // Only a literal true turns the server off; "true" as a text or the number 1 leaves it on.
  settings.enabled = !(disabled != nullptr && disabled->is_bool() && disabled->as_bool());
  settings.timeout_seconds = ZELTO_TRY(read_timeout(entry));
  settings.tool_rules = ZELTO_TRY(read_tool_rules(entry));
  return settings;
}

std::optional<std::string> oauth_text_member(const OrderedJson& object, std::string_view camel, std::string_view snake) {
  const OrderedJson* value = member_or(object, camel, snake);
  if (value == nullptr || !value->is_string() || text::trim_unicode(value->as_string()).empty()) return std::nullopt;
  return value->as_string();
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  // One "+" is dropped, so "+80" gives 80, while "+" alone and "++80" give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps value at or below 655359, so a text of any length can't
    // overflow 32 bits. "65536" is refused and "0080" gives 80.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

Result<std::vector<std::string>> read_scopes_list(const OrderedJson& value) {
  if (!value.is_array()) return fail("oauth.scopes is a list of strings.");
  return read_string_list(value.elements(), "oauth.scopes");
}

std::optional<UrlHost> parse_url_host(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  UrlHost parts{text::ascii_lowered(parsed->scheme()), {}};
  if (parsed->host_type() == boost::urls::host_type::ipv6) {
    // Printing the parsed address gives one spelling for equal addresses: "[0:0:0:0:0:0:0:1]"
    // becomes "[::1]", which the loopback test compares against.
    parts.host.append("[").append(parsed->host_ipv6_address().to_string()).append("]");
  } else {
    parts.host = text::ascii_lowered(parsed->encoded_host());
  }
  return parts;
}

bool is_loopback_http_url(const std::optional<UrlHost>& url) {
  // The comparisons are exact and rely on parse_url_host having lower-cased both parts.
  return url && url->scheme == "http" && (url->host == "localhost" || url->host == "127.0.0.1" || url->host == "[::1]");
}

bool is_https_or_loopback_url(const std::optional<UrlHost>& url) {
  return (url && url->scheme == "https") || is_loopback_http_url(url);
}

}  // namespace zelto::mcp_json
