/*
 * Decides whether a URL may receive sign-in tokens: https with a host passes, plain http passes
 * only for a loopback host, and everything else, including text that does not parse as an absolute
 * URI, fails with a message.
 */
#include "agent/src/providers/signin/token_address.hpp"

#include <boost/url/parse.hpp>
#include <string>

#include "base/src/http/redact_url.hpp"
#include "base/src/net/loopback_host.hpp"
#include "base/src/text/ascii_case.hpp"

namespace zelto::agent {

Status check_token_address(std::string_view url) {
  const auto parsed = boost::urls::parse_absolute_uri(url);
  if (parsed) {
    if (parsed->scheme_id() == boost::urls::scheme::https && parsed->has_authority() && !parsed->encoded_host().empty())
      return ok_status();
    const auto head = net::split_url_head(url);
    if (head && text::equal_ignoring_ascii_case(head->scheme, "http") && net::is_loopback_host(head->authority.host)) {
      return ok_status();
    }
  }
  // The refused address goes through redact_url_secrets because this text ends up in failure
  // messages.
  return fail("Sign-in tokens are sent only over https, not to " + http::redact_url_secrets(url, url));
}

}  // namespace zelto::agent
