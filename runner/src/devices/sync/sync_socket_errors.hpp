// How a sync session ends with an error of its own: the texts the
// supervisor and the user interface see, and how a failure of the WebSocket
// client becomes a RelayCallError. Only a refused upgrade carries a status;
// the supervisor repairs by it (401, 404, 410, 426).
#pragma once

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/src/devices/relay/relay_call_error.hpp"

namespace zelto::sync {

inline constexpr std::string_view token_not_header_value_text = "token is not a header value";
inline constexpr std::string_view socket_connect_timeout_text = "the sync socket timed out connecting";
inline constexpr std::string_view socket_silent_text = "the sync socket went silent";
inline constexpr std::string_view socket_closed_text = "the relay closed the sync socket";
inline constexpr std::string_view socket_took_no_ping_text = "the sync socket took no ping";

// "sync socket refused (401 Unauthorized)" with status 401; a code without
// a registered phrase reads "(599 <unknown status code>)".
relay::RelayCallError sync_socket_refused(std::uint16_t status);

// A failure of the WebSocket client: a declined upgrade whose response
// status is known becomes sync_socket_refused, anything else
// "sync socket: {the client's description}" without a status.
relay::RelayCallError describe_sync_socket_error(const boost::system::error_code& error,
                                                 std::optional<std::uint16_t> response_status = std::nullopt);

// The `authorization` value "Bearer {token}", or token_not_header_value_text
// when the token holds a byte a header line cannot carry (CR, LF, NUL, any
// other control byte but tab): such a token would split the upgrade request.
relay::RelayResult<std::string> bearer_authorization(std::string_view token);

}  // namespace zelto::sync
