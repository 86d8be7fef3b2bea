// The WebSocket client under the sync socket: one connection to the
// relay's /v1/sync over TCP, or TLS for wss:// URLs, opened with the two
// upgrade headers. It has no time limits of its own: the session's
// deadlines are on the App's clock. A connection is dropped by closing its
// TCP socket, without a close frame.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/devices/sync/tls_client_config.hpp"

namespace zelto::sync {

// A relay notice is a few dozen bytes; a message past this ends the session.
inline constexpr std::size_t max_sync_message_bytes = 64 * 1024;

class SyncConnection {
 public:
  struct Frame {
    bool text = false;
    std::string payload;
  };

  virtual ~SyncConnection() = default;

  // The next text or binary message. Pings are answered with a pong of the
  // same payload while this reads; every control frame calls the
  // connection's `on_control`. A close frame or the end of the stream:
  // socket_closed_text.
  virtual Task<relay::RelayResult<Frame>> read() = 0;
  // A ping with an empty payload. May run while a read() waits.
  virtual Task<relay::RelayStatus> ping() = 0;
  // Closes the TCP socket: every pending operation ends.
  virtual void drop() = 0;
};

struct SyncConnectRequest {
  // "ws://…" or "wss://…"
  std::string url;
  // The `authorization` header's value.
  std::string authorization;
  std::shared_ptr<TlsClientConfig> tls;
  // Called for every ping, pong and close frame received.
  std::function<void()> on_control;
};

// Resolves, connects, shakes hands with TLS (wss) and upgrades. A declined
// upgrade is sync_socket_refused with its status, every other failure
// "sync socket: {description}".
Task<relay::RelayResult<std::unique_ptr<SyncConnection>>> open_sync_connection(SyncConnectRequest request);

}  // namespace zelto::sync
