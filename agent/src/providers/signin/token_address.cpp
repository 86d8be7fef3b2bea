#include "agent/src/providers/signin/token_address.hpp"

#include <boost/url/parse.hpp>
#include <string>

#include "base/src/http/redact_url.hpp"

namespace zelto::agent {
namespace {

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool is_loopback(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      return ascii_equal_ignoring_case(url.encoded_host(), "localhost");
    default:
      return false;
  }
}

}  // namespace

Status check_token_address(std::string_view url) {
  const auto parsed = boost::urls::parse_absolute_uri(url);
  if (parsed) {
    if (parsed->scheme_id() == boost::urls::scheme::https && parsed->has_authority() && !parsed->encoded_host().empty())
      return ok_status();
    if (parsed->scheme_id() == boost::urls::scheme::http && is_loopback(*parsed)) return ok_status();
  }
  return fail("Sign-in tokens are sent only over https, not to " + http::redact_url_secrets(url, url));
}

}  // namespace zelto::agent
