/*
 * Decides from a URL's scheme, and for the plain scheme also its host, whether secrets may go
 * there; whatever no rule lets through falls to the one error at the end.
 */
#include "runner/src/devices/relay/relay_url_rule.hpp"

#include <algorithm>
#include <optional>

#include "base/src/net/loopback_host.hpp"
#include "base/src/text/ascii_case.hpp"

namespace zelto::relay {
RelayStatus check_secret_url(std::string_view url, bool plain_allowed, std::string_view secure, std::string_view plain) {
  const std::size_t separator = url.find("://");
  if (separator != std::string_view::npos) {
    const std::string_view scheme = url.substr(0, separator);
    if (text::equal_ignoring_ascii_case(scheme, secure)) return std::monostate{};
    if (text::equal_ignoring_ascii_case(scheme, plain)) {
      if (plain_allowed) return std::monostate{};
      // A URL whose head cannot be split has no known host and is refused like a remote one.
      const std::optional<net::UrlHead> head = net::split_url_head(url);
      if (head && net::is_loopback_host(head->authority.host)) return std::monostate{};
    }
  }
  return relay_error(std::string(relay_url_needs_https_text));
}

}  // namespace zelto::relay
