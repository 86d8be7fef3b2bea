// The fake relay's WebSocket side, `/v1/sync`: every accepted upgrade
// becomes a session that sends the relay's notices, pings at a scripted
// interval and, on demand, goes silent, stops reading, closes, drops
// without a close frame, holds the handshake, or sends any frame a test
// asks for. It records the pings and pongs each session received. Sessions
// run on the fake relay's server thread; the controls may be called from
// any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/tests/support/fake_provider_server.hpp"

namespace zelto::testing {

class FakeSyncSockets {
 public:
  // What a session's peer sent as control frames, in order.
  struct Control {
    enum class Kind : std::uint8_t { ping, pong };
    Kind kind;
    std::string payload;
    bool operator==(const Control&) const = default;
  };

  FakeSyncSockets() = default;
  FakeSyncSockets(const FakeSyncSockets&) = delete;
  FakeSyncSockets& operator=(const FakeSyncSockets&) = delete;

  // Runs one accepted upgrade of `machine` until either side ends it.
  boost::asio::awaitable<void> serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket, RecordedRequest request,
                                     std::string machine);

  // Every live session and each later one pings at this interval (payload
  // "ping-{n}"); none: no pings (the default).
  void set_ping_interval(std::optional<std::chrono::milliseconds> interval);
  // Later upgrades get no answer until the client goes away.
  void hold_handshakes(bool hold);

  // A notice `{"type":"{type}"}` to the sessions of machines `to` holds
  // (every session when `to` is empty), but never to `except`'s.
  void notify(std::string_view type, const std::vector<std::string>& to = {}, const std::string& except = {});

  // To every live session; each call returns once the sessions took it
  // (a frame queued for writing, a mode set).
  void send_text(std::string text);
  void send_binary(std::string bytes);
  void send_ping(std::string payload);
  void send_pong(std::string payload);
  // A close frame (normal closure); the session ends when the peer answers
  // or goes away.
  void close();
  // Ends the TCP connection without a close frame.
  void drop();
  // Reads nothing more: the peer's pings go unanswered.
  void stop_reading();
  // Sends nothing more: no pings and no notices (frames a test sends
  // explicitly still go out).
  void go_silent();

  std::size_t opened() const;
  std::size_t ended() const;
  std::size_t live() const;
  // Control frames every session received, in order of arrival.
  std::vector<Control> controls() const;
  // Text frames the sessions sent.
  std::vector<std::string> texts_sent() const;

  // Block until the count is reached or `timeout` passes; true when it was.
  bool wait_for_opened(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_ended(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_controls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Session;

 private:
  enum class Out : std::uint8_t { text, binary, ping, pong, close, drop, stop_reading };
  void to_all(Out kind, std::string payload, const std::vector<std::string>& to = {}, const std::string& except = {});
  void note_ended();

  // Controls called there (a blob kept) must not wait for themselves.
  std::atomic<std::thread::id> server_thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::weak_ptr<Session>> sessions_;
  std::optional<std::chrono::milliseconds> ping_interval_;
  bool hold_handshakes_ = false;
  bool silent_ = false;
  std::size_t opened_ = 0;
  std::size_t ended_ = 0;
  std::vector<Control> controls_;
  std::vector<std::string> texts_sent_;
};

}  // namespace zelto::testing
