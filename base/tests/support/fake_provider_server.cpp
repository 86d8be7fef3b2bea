/*
 * Serves scripted or computed HTTP replies from one background thread while the test drives a
 * client elsewhere. accept_loop starts a serve coroutine for each connection; serve parses a
 * request with RecordingParser, then either hands the socket to the takeover or passes the request
 * to record, which picks the reply that answer writes. The sockets and the acceptor belong to the
 * server's thread once it runs, while the script, the recorded requests and the counters are
 * shared with the test under one mutex. A condition variable wakes the test's waits, and the
 * destructor stops the loop and joins the thread.
 */
#include "base/tests/support/fake_provider_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace zelto::testing {

namespace net = boost::asio;
namespace beast_http = boost::beast::http;
using tcp = net::ip::tcp;

FakeReply FakeReply::event_stream(std::vector<std::string> pieces) {
  FakeReply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  for (auto& piece : pieces) reply.body.push_back(Piece{std::move(piece)});
  return reply;
}

FakeReply FakeReply::with_body(std::uint16_t status, std::string body, std::vector<http::HeaderLine> headers) {
  FakeReply reply;
  reply.status = status;
  reply.headers = std::move(headers);
  reply.body.push_back(Piece{std::move(body)});
  // Makes answer send a Content-Length, by default the body's size, in place of chunk framing.
  reply.chunked = false;
  return reply;
}

// Keeps the header lines exactly as they arrive: Beast's own field container
// groups repeated names together.
class RecordingParser : public beast_http::basic_parser<true> {
 public:
  RecordedRequest request;

 private:
  void on_request_impl(beast_http::verb, boost::beast::string_view method, boost::beast::string_view target, int,
                       boost::beast::error_code&) override {
    // Copied, because the views point into the read buffer, which is reused.
    request.method = std::string(method);
    request.target = std::string(target);
  }
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(beast_http::field, boost::beast::string_view name, boost::beast::string_view value,
                     boost::beast::error_code&) override {
    request.headers.push_back({std::string(name), std::string(value)});
  }
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, boost::beast::error_code&) override {
    // The length is present only when the request declares one; a chunked body grows as it
    // arrives.
    if (length) request.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override {
    request.body.append(body.data(), body.size());
    // The count tells Beast how much was consumed; bytes left out of it would be presented again.
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code&) override {
    // Beast has already removed the chunk framing, so a chunked body is recorded as its plain
    // bytes.
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(boost::beast::error_code&) override {}
};

struct FakeProviderServer::State : std::enable_shared_from_this<State> {
  // Declared first and so destroyed last, after the acceptor and sockets that use it. One thread
  // runs it, so the coroutines never run at the same time and need no lock among themselves.
  net::io_context context{1};
  // Keeps run() from returning until the destructor resets it.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work{context.get_executor()};
  tcp::acceptor acceptor{context};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<FakeReply> script;
  FakeProviderServer::Handler handler;
  FakeProviderServer::Takeover takeover;
  std::vector<RecordedRequest> requests;
  std::size_t closed_by_client = 0;
  std::size_t body_bytes_written = 0;
  std::size_t replies_completed = 0;
  std::size_t connections_accepted = 0;
  std::set<std::shared_ptr<tcp::socket>> sockets;  // on the server's thread only

  void note_closed_by_client() {
    std::lock_guard lock(mutex);
    ++closed_by_client;
    changed.notify_all();
  }

  void note_completed() {
    std::lock_guard lock(mutex);
    ++replies_completed;
    changed.notify_all();
  }

  void note_written(std::size_t bytes) {
    std::lock_guard lock(mutex);
    // No notify here: none of the waits looks at this count.
    body_bytes_written += bytes;
  }

  // The reply for the request just recorded.
  FakeReply record(RecordedRequest request) {
    if (handler) {
      // Called without the mutex, so a handler may use the server's own accessors, which lock it.
      // The request joins the list once the handler has returned.
      FakeReply reply = handler(request);
      std::lock_guard lock(mutex);
      requests.push_back(std::move(request));
      changed.notify_all();
      return reply;
    }
    std::lock_guard lock(mutex);
    // The count before the push is this request's number. With two scripted replies, the third
    // request has index 2 and gets the 500.
    const std::size_t index = requests.size();
    requests.push_back(std::move(request));
    changed.notify_all();
    if (index < script.size()) return script[index];
    return FakeReply::with_body(500, "no scripted reply");
  }

  net::awaitable<void> pause(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) co_return;
    net::steady_timer timer(co_await net::this_coro::executor, delay);
    co_await timer.async_wait(net::use_awaitable);
  }

  // Reads until the client closes the connection.
  net::awaitable<void> wait_for_client_to_go(tcp::socket& socket) {
    // What the client still sends is read and thrown away; only an error, such as end of file or a
    // reset, ends the loop.
    char scratch[4096];
    boost::system::error_code error;
    while (!error) co_await socket.async_read_some(net::buffer(scratch), net::redirect_error(net::use_awaitable, error));
    note_closed_by_client();
  }

  // False when the connection must not be used again.
  net::awaitable<bool> answer(tcp::socket& socket, const FakeReply& reply) {
    if (reply.stall_before_head) {
      co_await wait_for_client_to_go(socket);
      co_return false;
    }
    // The head is serialised with an empty body so that each piece can go out in a write of its
    // own, with its own delay.
    beast_http::response<beast_http::empty_body> head;
    head.version(11);
    head.result(reply.status);
    // insert, unlike set, keeps earlier lines of the same name, so a reply can repeat a header.
    for (const auto& line : reply.headers) head.insert(line.name, line.value);
    std::size_t total = 0;
    for (const auto& piece : reply.body) total += piece.bytes.size();
    if (reply.chunked) {
      head.chunked(true);
    } else {
      // With a 10-byte body and a declared length of 100, the client is left expecting 90 more
      // bytes. A chunked reply ignores declared_length.
      head.content_length(reply.declared_length.value_or(total));
    }
    beast_http::response_serializer<beast_http::empty_body> serializer(head);
    boost::system::error_code error;
    co_await beast_http::async_write_header(socket, serializer, net::redirect_error(net::use_awaitable, error));
    for (const auto& piece : reply.body) {
      if (error) break;
      // Comes before the empty check, so an empty piece with a delay is a pure wait.
      co_await pause(piece.delay);
      if (piece.bytes.empty()) continue;  // an empty chunk would end the body
      if (reply.chunked) {
        co_await net::async_write(socket, beast_http::make_chunk(net::buffer(piece.bytes)),
                                  net::redirect_error(net::use_awaitable, error));
      } else {
        co_await net::async_write(socket, net::buffer(piece.bytes), net::redirect_error(net::use_awaitable, error));
      }
      // Counts the piece without its framing: "hello" as a chunk takes 10 bytes on the wire and
      // adds 5 here.
      if (!error) note_written(piece.bytes.size());
    }
    // A failed write of the head or a piece is taken as the client having gone. The connection
    // then ends, so it is counted once.
    if (error) {
      note_closed_by_client();
      co_return false;
    }
    switch (reply.ending) {
      case FakeReply::Ending::complete:
        if (reply.chunked)
          co_await net::async_write(socket, beast_http::make_chunk_last(), net::redirect_error(net::use_awaitable, error));
        if (!error) note_completed();
        // True sends serve back to read the next request on the same connection.
        co_return !error;
      case FakeReply::Ending::close:
        // For a chunked reply no last chunk has been written, so the client sees a body cut short.
        // This close is the server's own and is not counted in closed_by_client.
        socket.shutdown(tcp::socket::shutdown_both, error);
        socket.close(error);
        co_return false;
      case FakeReply::Ending::stall:
        co_await wait_for_client_to_go(socket);
        co_return false;
    }
    co_return false;
  }

  net::awaitable<void> serve(std::shared_ptr<tcp::socket> socket) {
    // Lives across the loop because one read may bring in the start of the next request, which the
    // next parse must find here.
    boost::beast::flat_buffer buffer;
    for (;;) {
      // A Beast parser handles a single message, so each request gets a new one.
      RecordingParser parser;
      // Lifts Beast's default body limit, which would make a large request fail to parse.
      parser.body_limit(boost::none);
      parser.header_limit(1024 * 1024);
      boost::system::error_code error;
      co_await beast_http::async_read(*socket, buffer, parser, net::redirect_error(net::use_awaitable, error));
      if (error) {
        // An aborted read comes from the destructor closing the socket, not from the client.
        if (error != net::error::operation_aborted) note_closed_by_client();
        break;
      }
      if (takeover.wants && takeover.wants(parser.request)) {
        RecordedRequest request = parser.request;
        {
          std::lock_guard lock(mutex);
          // Recorded before `run` starts, so wait_for_requests can return while the takeover still
          // holds the connection. It also takes up an index, as any other request does.
          requests.push_back(parser.request);
          changed.notify_all();
        }
        co_await takeover.run(socket, std::move(request));
        break;
      }
      const FakeReply reply = record(std::move(parser.request));
      if (!co_await answer(*socket, reply)) break;
    }
    // Until this point the socket is in the set, a taken-over one included, so the destructor can
    // close it.
    sockets.erase(socket);
  }

  net::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(context);
      boost::system::error_code error;
      co_await acceptor.async_accept(*socket, net::redirect_error(net::use_awaitable, error));
      // The destructor's close of the acceptor ends the loop here.
      if (error) co_return;
      // A reply goes out as a head and then a body: without this the body
      // waits for the client's delayed acknowledgement of the head.
      socket->set_option(tcp::no_delay(true), error);
      sockets.insert(socket);
      {
        std::lock_guard lock(mutex);
        ++connections_accepted;
      }
      // Detached, so the loop goes on accepting while this connection is served.
      net::co_spawn(context, serve(socket), net::detached);
    }
  }
};

FakeProviderServer::FakeProviderServer(Handler handler) : state_(std::make_shared<State>()) {
  // Set before start(), since the server's thread reads the handler without a lock.
  state_->handler = std::move(handler);
  start();
}

FakeProviderServer::FakeProviderServer(Handler handler, Takeover takeover) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->takeover = std::move(takeover);
  start();
}

FakeProviderServer::FakeProviderServer(std::vector<FakeReply> script) : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
  start();
}

void FakeProviderServer::start() {
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  // Listening begins before the constructor returns, so a client may connect at once; the kernel
  // queues it until accept_loop runs.
  state_->acceptor.listen();
  // Port 0 let the kernel choose, so the real number is known only after the bind.
  state_->port = state_->acceptor.local_endpoint().port();
  net::co_spawn(state_->context, state_->accept_loop(), net::detached);
  state_->thread = std::thread([state = state_.get()] { state->context.run(); });
}

FakeProviderServer::~FakeProviderServer() {
  // Posted, because the acceptor and the socket set may be touched only on the server's thread.
  // The closes make pending accepts and reads fail, which ends their coroutines, and the reset
  // then lets run() return. A reply still in pause() holds up the join until its delay has passed.
  net::post(state_->context, [state = state_.get()] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    for (const auto& socket : state->sockets) socket->close(ignored);
    state->work.reset();
  });
  // Must come before state_ is released: the thread holds only a raw pointer to it. Destroying the
  // server on its own thread would therefore be an error, as a thread cannot join itself.
  state_->thread.join();
}

std::vector<http::HeaderLine> caller_header_lines(const RecordedRequest& request) {
  std::vector<http::HeaderLine> lines;
  for (const auto& line : request.headers)
    if (line.name != "Host" && line.name != "Content-Length") lines.push_back(line);
  return lines;
}

// Needs no lock: the port is written before the thread starts and does not change afterwards.
std::uint16_t FakeProviderServer::port() const { return state_->port; }

std::string FakeProviderServer::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void FakeProviderServer::add_reply(FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  // Replies go by request number, not by arrival in the script: after two requests to an empty
  // script, a reply added now has index 0 and is not used. Add it before its request comes.
  state_->script.push_back(std::move(reply));
}

std::vector<RecordedRequest> FakeProviderServer::requests() const {
  std::lock_guard lock(state_->mutex);
  // A copy made under the lock, so the caller can read it while the server records more.
  return state_->requests;
}

std::size_t FakeProviderServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

std::size_t FakeProviderServer::closed_by_client() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed_by_client;
}

std::size_t FakeProviderServer::connections_accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections_accepted;
}

std::size_t FakeProviderServer::body_bytes_written() const {
  std::lock_guard lock(state_->mutex);
  return state_->body_bytes_written;
}

bool FakeProviderServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // The condition is checked before sleeping, so a count already reached returns at once; the
  // counts never fall, so a late wait misses nothing.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

bool FakeProviderServer::wait_for_closed_by_client(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->closed_by_client >= count; });
}

std::size_t FakeProviderServer::replies_completed() const {
  std::lock_guard lock(state_->mutex);
  return state_->replies_completed;
}

bool FakeProviderServer::wait_for_replies_completed(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // The count rises after the last write, so a client may hold the whole reply slightly before.
  // Waiting here avoids that race, which a plain read of replies_completed() has.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->replies_completed >= count; });
}

}  // namespace zelto::testing

namespace zelto::http {
// Lives in the namespace of HeaderLine because googletest finds PrintTo by argument-dependent
// lookup.
void PrintTo(const HeaderLine& line, std::ostream* out) { *out << line.name << ": " << line.value; }
}  // namespace zelto::http
