// Where the sync socket connects: the relay URL with its scheme turned into
// the WebSocket one and "/v1/sync" after it. The bearer token rides on the
// upgrade, so the URL passes the same rule as every relay call that carries
// a secret before it is built.
#pragma once

#include <string>
#include <string_view>

#include "runner/src/devices/relay/relay_call_error.hpp"

namespace zelto::sync {

inline constexpr std::string_view sync_socket_path = "/v1/sync";

// "https://…" (any letter case) gives "wss://…/v1/sync", "http://…" gives
// "ws://…/v1/sync" where check_secret_url lets plain http through (this
// computer, or `plain_allowed`). Everything after "://" is kept as written,
// a trailing "/" included. Other URLs fail with the relay URL rule's text
// and no status.
relay::RelayResult<std::string> sync_socket_url(std::string_view relay_url, bool plain_allowed);

}  // namespace zelto::sync
