/*
 * Reduces a URL to its scheme, host and port, so that two spellings of one origin give equal
 * strings. Text it cannot reduce comes back whole and then matches only the very same text.
 */
#include "runner/src/plugins/installed/url_origin.hpp"

#include <boost/url/parse.hpp>
#include <optional>

#include "base/src/text/ascii_case.hpp"


namespace zelto::installed {
namespace {

// The schemes whose origin is a tuple, with their default ports.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}


}  // namespace

std::string url_origin(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::string(url);
  // Lower-cased before the port lookup, which compares exactly: "HTTPS" would otherwise find no
  // default port and end up as "null".
  const std::string scheme = text::ascii_lowered(parsed->scheme());
  const auto port_default = default_port(scheme);
  if (!port_default) return "null";
  std::string origin = scheme;
  origin.append("://");
  if (parsed->host_type() == boost::urls::host_type::ipv6) {
    // The shortest form, as every origin of that address is written.
    origin.append("[").append(parsed->host_ipv6_address().to_string()).append("]");
  } else {
    origin.append(text::ascii_lowered(parsed->encoded_host()));
  }
  if (parsed->has_port() && !parsed->port().empty() && parsed->port_number() != *port_default) {
    origin.push_back(':');
    origin.append(std::to_string(parsed->port_number()));
  }
  return origin;
}

}  // namespace zelto::installed
