// An in-process HTTP/1.1 server on 127.0.0.1 (port 0) that stands in for a
// model API: it records every request exactly as it arrived and answers each
// from a script, with bodies written as separate chunks, optional delays, a
// close in the middle of the body or a stall until the client goes away. It
// runs on a thread of its own, so a test may drive its client on any loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/src/http/http_request.hpp"

namespace zelto::testing {

struct FakeReply {
  struct Piece {
    std::string bytes;
    // Waited before the piece is written.
    std::chrono::milliseconds delay{0};
  };
  enum class Ending : std::uint8_t {
    complete,  // the last chunk, then the connection stays open for more
    close,     // the connection is closed right after the pieces
    stall,     // nothing more is written until the client goes away
  };

  std::uint16_t status = 200;
  std::vector<http::HeaderLine> headers;
  std::vector<Piece> body;
  Ending ending = Ending::complete;
  // False: the body goes out with a Content-Length, its pieces still written
  // one by one.
  bool chunked = true;
  // No response at all: the server waits for the client to go away.
  bool stall_before_head = false;
  // With `chunked` false: the Content-Length sent in place of the body's
  // size (a server that promises more than it writes).
  std::optional<std::uint64_t> declared_length;

  // A 200 event stream whose body is `pieces`, one chunk each.
  static FakeReply event_stream(std::vector<std::string> pieces);
  // A response with a whole body and its Content-Length.
  static FakeReply with_body(std::uint16_t status, std::string body, std::vector<http::HeaderLine> headers = {});
};

struct RecordedRequest {
  std::string method;
  std::string target;
  // As received: their case and order.
  std::vector<http::HeaderLine> headers;
  std::string body;
};

// The request's header lines without Host and Content-Length, which the
// HTTP client adds: the lines its caller asked for.
std::vector<http::HeaderLine> caller_header_lines(const RecordedRequest& request);

class FakeProviderServer {
 public:
  // Request n (from 0, over every connection) gets reply n; one beyond the
  // script gets 500 "no scripted reply".
  explicit FakeProviderServer(std::vector<FakeReply> script = {});
  // Every request is answered by `handler`, called on the server's thread
  // after the request is recorded (a stand-in service with state of its own).
  using Handler = std::function<FakeReply(const RecordedRequest&)>;
  explicit FakeProviderServer(Handler handler);
  // A request that `wants` is not answered over HTTP: after it is recorded,
  // its connection goes to `run`, which owns it from then on (a WebSocket
  // upgrade). The server closes the socket when it is destroyed, which ends
  // every wait on it.
  struct Takeover {
    std::function<bool(const RecordedRequest&)> wants;
    std::function<boost::asio::awaitable<void>(std::shared_ptr<boost::asio::ip::tcp::socket>, RecordedRequest)> run;
  };
  FakeProviderServer(Handler handler, Takeover takeover);
  ~FakeProviderServer();
  FakeProviderServer(const FakeProviderServer&) = delete;
  FakeProviderServer& operator=(const FakeProviderServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}"
  std::string url() const;

  void add_reply(FakeReply reply);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Connections that ended because the client closed them (or reset them).
  std::size_t closed_by_client() const;
  // TCP connections accepted so far.
  std::size_t connections_accepted() const;
  // Body bytes handed to the kernel so far, over every reply.
  std::size_t body_bytes_written() const;
  // Replies written to their complete ending (a chunked body's last chunk).
  std::size_t replies_completed() const;

  // Block the calling thread until the count is reached or `timeout` passes;
  // true when it was reached.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_closed_by_client(std::size_t count,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_replies_completed(std::size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct State;

 private:
  void start();

  std::shared_ptr<State> state_;
};

}  // namespace zelto::testing

namespace zelto::http {
// "name: value" in test failures.
void PrintTo(const HeaderLine& line, std::ostream* out);
}  // namespace zelto::http
