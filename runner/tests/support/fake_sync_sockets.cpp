/*
 * Serves WebSocket sessions on the server's thread and lets tests steer them from other threads.
 * serve() completes the handshake, registers the session, starts its writer and its pinger, and
 * reads until the connection ends. A test's call goes through to_all(), which picks sessions under
 * mutex_ and hands each the frame on the server's thread, where write_all() takes it from the
 * outbox. The mutex guards the settings, counters and records; changed_ wakes the waiting test
 * when a count moves.
 */
#include "runner/tests/support/fake_sync_sockets.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <deque>
#include <future>
#include <thread>
#include <utility>

namespace zelto::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

// One connection, shared by three coroutines. Its changing fields are touched on the server's
// thread alone and need no lock; the hub's fields do.
struct FakeSyncSockets::Session : std::enable_shared_from_this<Session> {
  // The parameter is moved from first, so the other members are built from this->socket. That
  // needs the socket declared ahead of the stream, which keeps a reference to it, and of the
  // timers.
  Session(FakeSyncSockets& hub, std::shared_ptr<tcp::socket> socket, std::string machine)
      : hub(hub),
        socket(std::move(socket)),
        ws(*this->socket),
        machine(std::move(machine)),
        wake(this->socket->get_executor()),
        ping_timer(this->socket->get_executor()) {}

  FakeSyncSockets& hub;
  std::shared_ptr<tcp::socket> socket;
  websocket::stream<tcp::socket&> ws;
  std::string machine;
  std::deque<std::pair<Out, std::string>> outbox;  // on the server's thread only
  // Used as a signal, not a clock: it is set never to expire, and cancelling it wakes the writer.
  net::steady_timer wake;
  net::steady_timer ping_timer;
  bool over = false;
  bool reading = true;

  // On the server's thread.
  void enqueue(Out kind, std::string payload) {
    if (over) return;
    // Handled at once instead of queued behind frames. The flag is set before the cancel, so
    // read_all() can tell this abort from a real failure.
    if (kind == Out::stop_reading) {
      reading = false;
      boost::system::error_code ignored;
      socket->cancel(ignored);  // the pending read, which would answer pings
      return;
    }
    outbox.emplace_back(kind, std::move(payload));
    // If the writer is busy with a frame, this wakes nobody, and it finds the outbox filled when
    // it looks next.
    wake.cancel();
  }

  // May be called from any of the coroutines and more than once. Closing the socket fails the
  // pending read, and the cancelled timers let the writer and the pinger see `over` and return.
  void end() {
    if (over) return;
    over = true;
    boost::system::error_code ignored;
    socket->close(ignored);
    wake.cancel();
    ping_timer.cancel();
  }

  net::awaitable<void> write_all() {
    // The coroutine runs detached, so this reference keeps the session alive even after serve()
    // has returned.
    auto self = shared_from_this();
    boost::system::error_code error;
    while (!over) {
      if (outbox.empty()) {
        wake.expires_at(net::steady_timer::time_point::max());
        co_await wake.async_wait(net::redirect_error(net::use_awaitable, error));
        continue;
      }
      // Moved into the coroutine's frame, because the buffer below only points at the payload,
      // which must last until the write is done. Each frame is awaited before the next is taken,
      // so they go out in the order queued.
      auto [kind, payload] = std::move(outbox.front());
      outbox.pop_front();
      // The cancelled wait above leaves an abort in `error`, which must not count against this
      // frame.
      error = {};
      switch (kind) {
        case Out::text:
        case Out::binary:
          ws.text(kind == Out::text);
          co_await ws.async_write(net::buffer(payload), net::redirect_error(net::use_awaitable, error));
          break;
        case Out::ping:
          co_await ws.async_ping(websocket::ping_data(payload), net::redirect_error(net::use_awaitable, error));
          break;
        case Out::pong:
          co_await ws.async_pong(websocket::ping_data(payload), net::redirect_error(net::use_awaitable, error));
          break;
        // A close that succeeds does not end the session here: the read in read_all() then
        // completes with an error and does it.
        case Out::close:
          co_await ws.async_close(websocket::close_code::normal, net::redirect_error(net::use_awaitable, error));
          break;
        // A drop waits its turn in the outbox, so frames queued before it are written first.
        case Out::drop:
        case Out::stop_reading:
          end();
          break;
      }
      if (error) end();
    }
  }

  net::awaitable<void> ping_now_and_then() {
    auto self = shared_from_this();
    std::uint64_t count = 0;
    while (!over) {
      std::optional<std::chrono::milliseconds> interval;
      {
        // Read anew each round and released before the wait, since a lock held across a suspension
        // would block the very thread that has to resume it.
        std::lock_guard lock(hub.mutex_);
        interval = hub.ping_interval_;
      }
      if (interval) {
        ping_timer.expires_after(*interval);
      } else {
        ping_timer.expires_at(net::steady_timer::time_point::max());
      }
      boost::system::error_code error;
      co_await ping_timer.async_wait(net::redirect_error(net::use_awaitable, error));
      if (over || error || !interval) continue;  // a new interval, or the end
      bool silent = false;
      {
        std::lock_guard lock(hub.mutex_);
        silent = hub.silent_;
      }
      // The number counts pings queued, not intervals passed: the first is "ping-1" whenever it
      // comes.
      if (!silent) enqueue(Out::ping, "ping-" + std::to_string(++count));
    }
  }

  net::awaitable<void> read_all() {
    boost::system::error_code error;
    for (;;) {
      if (!reading) {
        // Until the connection is closed here (a drop, or the server's end).
        co_await socket->async_wait(tcp::socket::wait_error, net::redirect_error(net::use_awaitable, error));
        break;
      }
      // Messages are read and thrown away. The reading still matters, because Beast answers pings
      // and reports control frames only while a read is running.
      beast::flat_buffer buffer;
      co_await ws.async_read(buffer, net::redirect_error(net::use_awaitable, error));
      // The abort came from stop_reading, not from end(), so go round once more and wait without
      // reading.
      if (error == net::error::operation_aborted && !reading && !over) continue;
      if (error) break;
    }
    end();
  }
};

net::awaitable<void> FakeSyncSockets::serve(std::shared_ptr<tcp::socket> socket, RecordedRequest request,
                                            std::string machine) {
  // Noted before any session exists, so to_all() can tell whether it is called on this thread.
  server_thread_ = std::this_thread::get_id();
  bool hold = false;
  {
    std::lock_guard lock(mutex_);
    // Read once per upgrade: turning the setting off later does not release one already held. A
    // held upgrade counts neither as opened nor as ended.
    hold = hold_handshakes_;
  }
  boost::system::error_code error;
  if (hold) {
    // The client has sent its request and waits: readable means it left.
    co_await socket->async_wait(tcp::socket::wait_read, net::redirect_error(net::use_awaitable, error));
    co_return;
  }
  auto session = std::make_shared<Session>(*this, socket, std::move(machine));
  // The request has already been read off the socket, so it is rebuilt for the accept. insert()
  // keeps repeated headers, where set() would replace them.
  beast::http::request<beast::http::empty_body> upgrade;
  upgrade.method_string(request.method);
  upgrade.target(request.target);
  upgrade.version(11);
  for (const http::HeaderLine& line : request.headers) upgrade.insert(line.name, line.value);
  // Installed before the accept so that the first control frame is recorded too. The payload is
  // copied because the view is valid only during the callback.
  session->ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::close) return;
    std::lock_guard lock(mutex_);
    controls_.push_back(Control{kind == websocket::frame_type::ping ? Control::Kind::ping : Control::Kind::pong,
                                std::string(payload)});
    changed_.notify_all();
  });
  co_await session->ws.async_accept(upgrade, net::redirect_error(net::use_awaitable, error));
  if (error) co_return;
  {
    std::lock_guard lock(mutex_);
    // Only weak references are held, so the hub keeps no session alive; the dead ones are cleared
    // out at each new arrival.
    std::erase_if(sessions_, [](const std::weak_ptr<Session>& held) { return held.expired(); });
    sessions_.push_back(session);
    ++opened_;
    changed_.notify_all();
  }
  net::co_spawn(socket->get_executor(), session->write_all(), net::detached);
  net::co_spawn(socket->get_executor(), session->ping_now_and_then(), net::detached);
  co_await session->read_all();
  note_ended();
}

void FakeSyncSockets::note_ended() {
  std::lock_guard lock(mutex_);
  ++ended_;
  changed_.notify_all();
}

void FakeSyncSockets::to_all(Out kind, std::string payload, const std::vector<std::string>& to,
                             const std::string& except) {
  // Strong references are collected under the lock and used after it is released. Waiting for the
  // server's thread with mutex_ held would deadlock as soon as that thread wanted the mutex.
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& held : sessions_) {
      auto session = held.lock();
      // `except` wins over `to`: with `to` {"a", "b"} and `except` "b", only a's sessions are
      // chosen.
      if (!session || (!except.empty() && session->machine == except)) continue;
      if (!to.empty() && std::find(to.begin(), to.end(), session->machine) == to.end()) continue;
      // Recorded once per chosen session and before it is written, so one notice to two sessions
      // gives two entries.
      if (kind == Out::text) texts_sent_.push_back(payload);
      live.push_back(std::move(session));
    }
  }
  const bool on_server_thread = std::this_thread::get_id() == server_thread_.load();
  for (auto& session : live) {
    // Posting and then waiting here would block the thread that has to run the posted work.
    if (on_server_thread) {
      session->enqueue(kind, payload);
      continue;
    }
    std::promise<void> taken;
    std::future<void> done = taken.get_future();
    // `taken` can be captured by reference because the wait below outlasts its use.
    net::post(session->socket->get_executor(), [session, kind, payload, &taken] {
      session->enqueue(kind, payload);
      taken.set_value();
    });
    done.wait();
  }
}

void FakeSyncSockets::set_ping_interval(std::optional<std::chrono::milliseconds> interval) {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mutex_);
    ping_interval_ = interval;
    for (const auto& held : sessions_)
      if (auto session = held.lock()) live.push_back(std::move(session));
  }
  // The interval is stored first, so a pinger woken by the cancel reads the new one. Timers are
  // not thread-safe, hence the post; this call does not wait for it.
  for (auto& session : live) net::post(session->socket->get_executor(), [session] { session->ping_timer.cancel(); });
}

void FakeSyncSockets::hold_handshakes(bool hold) {
  std::lock_guard lock(mutex_);
  hold_handshakes_ = hold;
}

void FakeSyncSockets::notify(std::string_view type, const std::vector<std::string>& to, const std::string& except) {
  {
    std::lock_guard lock(mutex_);
    // The lock ends with this block because to_all() takes the same mutex, which is not recursive.
    if (silent_) return;
  }
  // The type goes in as it stands, so it must hold nothing that JSON would escape.
  to_all(Out::text, R"({"type":")" + std::string(type) + R"("})", to, except);
}

void FakeSyncSockets::send_text(std::string text) { to_all(Out::text, std::move(text)); }
void FakeSyncSockets::send_binary(std::string bytes) { to_all(Out::binary, std::move(bytes)); }
void FakeSyncSockets::send_ping(std::string payload) { to_all(Out::ping, std::move(payload)); }
void FakeSyncSockets::send_pong(std::string payload) { to_all(Out::pong, std::move(payload)); }
void FakeSyncSockets::close() { to_all(Out::close, {}); }
void FakeSyncSockets::drop() { to_all(Out::drop, {}); }
void FakeSyncSockets::stop_reading() { to_all(Out::stop_reading, {}); }

void FakeSyncSockets::go_silent() {
  std::lock_guard lock(mutex_);
  silent_ = true;
}

std::size_t FakeSyncSockets::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::size_t FakeSyncSockets::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::size_t FakeSyncSockets::live() const {
  std::lock_guard lock(mutex_);
  // Cannot go below zero, since a session is counted as ended only after it was counted as opened.
  return opened_ - ended_;
}

std::vector<FakeSyncSockets::Control> FakeSyncSockets::controls() const {
  std::lock_guard lock(mutex_);
  return controls_;
}

std::vector<std::string> FakeSyncSockets::texts_sent() const {
  std::lock_guard lock(mutex_);
  return texts_sent_;
}

bool FakeSyncSockets::wait_for_opened(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts run from the hub's construction, not from this call: to wait for a second session, pass
  // 2.
  return changed_.wait_for(lock, timeout, [&] { return opened_ >= count; });
}

bool FakeSyncSockets::wait_for_ended(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ended_ >= count; });
}

bool FakeSyncSockets::wait_for_controls(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return controls_.size() >= count; });
}

}  // namespace zelto::testing
