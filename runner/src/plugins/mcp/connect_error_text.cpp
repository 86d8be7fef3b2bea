/*
 * Turns the raw error of a failed HTTP connection into one sentence for the user. The server's URL
 * is first replaced by its short name, then the text is searched for signs of refused credentials,
 * and otherwise it is quoted whole. Both functions parse the URL for themselves and still give a
 * sentence when it does not parse.
 */
#include "runner/src/plugins/mcp/connect_error_text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <optional>

#include "base/src/text/lower_case.hpp"

namespace zelto::mcp {
namespace {

constexpr std::string_view kSseHint =
    ". Zelto speaks MCP's streamable HTTP; a server that offers it too usually has it at /mcp rather than /sse.";

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // The search goes on after the inserted text, so a replacement that contains the searched text
  // cannot loop forever.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Trailing slashes are dropped first, so "/sse/" counts and "/ssex" does not.
bool path_ends_in_sse(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.ends_with("/sse");
}

}  // namespace

std::string connect_target_name(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return "the server";
  std::string name(parsed->scheme());
  name += "://";
  name += parsed->encoded_host();
  // With https, port 443 is left out and 8443 is kept. A scheme without a known default compares
  // with nullopt, so its port is kept.
  if (parsed->has_port() && !parsed->port().empty() && parsed->port_number() != default_port(parsed->scheme())) {
    name += ':';
    name += parsed->port();
  }
  return name;
}

std::string describe_connect_error(std::string_view error, std::string_view url) {
  const std::string name = connect_target_name(url);
  std::string message(error);
  const auto parsed = boost::urls::parse_uri(url);
  if (parsed) {
    boost::urls::url normalized(*parsed);
    normalized.normalize();
    replace_all(message, std::string_view(normalized.buffer()), name);
  }
  replace_all(message, url, name);

  // Lowered only for the search; the sentence below quotes the message in its own case. The URL is
  // already replaced, so digits in its path are not taken for a status code.
  const std::string lowered = text::lower_full(message);
  if (lowered.find("401") != std::string::npos || lowered.find("unauthorized") != std::string::npos ||
      lowered.find("auth required") != std::string::npos)
    return name + " refused the credentials. Sign in again.";
  if (parsed && path_ends_in_sse(std::string_view(parsed->encoded_path())))
    return "Could not connect to " + name + ": " + message + std::string(kSseHint);
  return "Could not connect to " + name + ": " + message;
}

}  // namespace zelto::mcp
