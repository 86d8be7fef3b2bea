/*
 * Judges a WebSocket request by its origin, parsed as an absolute URI so that the decision rests
 * on the kind of host and not on a text prefix.
 */
#include "runner/src/local_api/ws_origin.hpp"

#include <boost/url/parse.hpp>

#include "base/src/text/ascii_case.hpp"

namespace zelto::local_api {

bool is_allowed_ws_origin(std::optional<std::string_view> origin) {
  if (!origin) return true;
  const auto url = boost::urls::parse_absolute_uri(*origin);
  if (!url || !url->has_authority()) return false;
  switch (url->host_type()) {
    case boost::urls::host_type::name:
      return text::equal_ignoring_ascii_case(url->encoded_host(), "localhost");
    case boost::urls::host_type::ipv4:
      return url->host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6:
      return url->host_ipv6_address().is_loopback();
    default:
      return false;
  }
}

}  // namespace zelto::local_api
