// A scripted stand-in for `zelto serve` on 127.0.0.1, port 0, on a runtime
// of its own: each connection gets the same script, and the server keeps
// the upgrade request and the first text frame it received.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/runtime.hpp"

namespace zelto::testing {

struct ServeStep {
  enum class Kind : std::uint8_t { text, binary, ping, pong, close };
  Kind kind = Kind::text;
  std::string payload;
};

struct ServeScript {
  // websocket: upgrade, read the request, play the steps, drop the socket.
  // http_ok: answer the upgrade with a plain 200. silent: accept and wait.
  enum class Mode : std::uint8_t { websocket, http_ok, silent };
  Mode mode = Mode::websocket;
  std::vector<ServeStep> steps;
};

ServeStep text(std::string payload);

class FakeServe {
 public:
  explicit FakeServe(ServeScript script);
  std::uint16_t port() const { return port_; }

  // The upgrade request's header lines, and the text of the first frame.
  std::vector<std::string> upgrade_headers() const;
  std::optional<std::string> received() const;
  int connections() const;

  struct Seen {
    std::vector<std::string> headers;
    std::optional<std::string> received;
    int connections = 0;
  };

 private:
  mutable std::mutex mutex_;
  Seen seen_;
  std::uint16_t port_ = 0;
  // Last: stopping it drops every socket before the members above go.
  Runtime runtime_;
};

// A port nothing listens on (bound, then closed again).
std::uint16_t closed_port();

}  // namespace zelto::testing
