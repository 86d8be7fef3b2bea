/*
 * Builds the WebSocket address of the sync socket from the relay URL once the relay URL rule has
 * accepted it, and passes that rule's error on otherwise.
 */
#include "runner/src/devices/sync/sync_socket_url.hpp"

#include "base/src/text/ascii_case.hpp"
#include "runner/src/devices/relay/relay_url_rule.hpp"

namespace zelto::sync {

relay::RelayResult<std::string> sync_socket_url(std::string_view relay_url, bool plain_allowed) {
  relay::RelayStatus allowed = relay::check_secret_url(relay_url, plain_allowed);
  if (!allowed.ok()) return std::move(allowed).error();
  // The rule above only passes URLs that hold "://".
  const std::size_t separator = relay_url.find("://");
  const std::string_view scheme = relay_url.substr(0, separator);
  const std::string_view rest = relay_url.substr(separator + 3);
  std::string url = text::equal_ignoring_ascii_case(scheme, "https") ? "wss://" : "ws://";
  url.append(rest);
  url.append(sync_socket_path);
  return url;
}

}  // namespace zelto::sync
