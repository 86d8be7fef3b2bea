#include "runner/src/api/local_api/ws_origin.hpp"

#include "base/src/net/loopback_host.hpp"

namespace zelto::local_api {
namespace {

namespace http = boost::beast::http;

// The one value of a header that may be given at most once; nullopt when it
// is absent, and false when it is given twice.
bool single_header(const http::request<http::string_body>& request, http::field name,
                   std::optional<std::string_view>& value) {
  const auto [first, last] = request.equal_range(name);
  if (first == last) return true;
  if (std::next(first) != last) return false;
  value = first->value();
  return true;
}

}  // namespace

bool is_allowed_ws_origin(std::optional<std::string_view> origin) {
  if (!origin) return true;
  const auto head = net::split_url_head(*origin);
  return head && head->rest.empty() && net::is_loopback_host(head->authority.host);
}

bool is_allowed_ws_host(std::optional<std::string_view> host) {
  if (!host) return true;
  const auto split = net::split_host_and_port(*host);
  return split && net::is_loopback_host(split->host);
}

bool has_allowed_origin_and_host(const http::request<http::string_body>& request) {
  std::optional<std::string_view> origin, host;
  return single_header(request, http::field::origin, origin) && single_header(request, http::field::host, host) &&
         is_allowed_ws_origin(origin) && is_allowed_ws_host(host);
}

}  // namespace zelto::local_api
