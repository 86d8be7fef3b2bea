/*
 * Turns failures of the sync socket into relay errors and builds the authorization value sent with
 * its upgrade request. A status is attached only when the relay answered the upgrade, which lets a
 * caller tell a refusal from a transport failure.
 */
#include "runner/src/devices/sync/sync_socket_errors.hpp"

#include <boost/beast/websocket/error.hpp>

#include "base/src/http/reason_phrase.hpp"

namespace zelto::sync {

relay::RelayCallError sync_socket_refused(std::uint16_t status) {
  return relay::relay_error("sync socket refused (" + http::describe_status(status) + ")", status);
}

relay::RelayCallError describe_sync_socket_error(const boost::system::error_code& error,
                                                 std::optional<std::uint16_t> response_status) {
  if (error == boost::beast::websocket::error::upgrade_declined && response_status)
    return sync_socket_refused(*response_status);
  return relay::relay_error("sync socket: " + error.message());
}

relay::RelayResult<std::string> bearer_authorization(std::string_view token) {
  for (const char c : token) {
    // Where char is signed, a byte above 0x7f would be negative and count as below 0x20 without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return relay::relay_error(std::string(token_not_header_value_text));
  }
  return "Bearer " + std::string(token);
}

}  // namespace zelto::sync
