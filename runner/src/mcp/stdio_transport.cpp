#include "runner/src/mcp/stdio_transport.hpp"

#include <fcntl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"

namespace zelto::mcp {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;
// Whole messages waiting for the client: few, since each may be large.
constexpr std::size_t kIncomingCapacity = 4;
constexpr std::size_t kOutgoingCapacity = 64;
// How long a closed server may take to exit before its tree is ended.
constexpr std::chrono::seconds kExitGrace{2};

// How the read loop ended, for receive() to report.
struct EndState {
  std::mutex mutex;
  std::optional<McpError> end;

  void set(McpError error) {
    std::lock_guard lock(mutex);
    if (!end) end = std::move(error);
  }
  McpError get() {
    std::lock_guard lock(mutex);
    return end ? *end : closed_error("the MCP server closed its output");
  }
};

// Splits the child's output into lines. Each byte is looked at once while
// searching for line ends, and the consumed front is dropped only once it
// is at least half the buffer, so a large message costs linear time.
Task<void> read_lines(process::UniqueFd fd, Sender<std::string> incoming, std::shared_ptr<EndState> state) {
  auto executor = co_await boost::asio::this_coro::executor;
  ::fcntl(fd.get(), F_SETPIPE_SZ, static_cast<int>(kReadSize));
  boost::asio::posix::stream_descriptor pipe(executor, fd.release());
  std::string buffer;
  std::size_t start = 0, scanned = 0;
  std::vector<char> chunk(kReadSize);
  for (;;) {
    for (std::size_t end; (end = buffer.find('\n', scanned)) != std::string::npos;) {
      std::size_t length = end - start;
      if (length > kMaxMessageBytes) {
        state->set(protocol_error(oversized_message_text()));
        co_return;
      }
      if (length > 0 && buffer[end - 1] == '\r') --length;
      if (length > 0) {
        std::string message = buffer.substr(start, length);
        if (!(co_await incoming.send(std::move(message))).ok()) co_return;
      }
      start = scanned = end + 1;
    }
    scanned = buffer.size();
    if (buffer.size() - start > kMaxMessageBytes) {
      state->set(protocol_error(oversized_message_text()));
      co_return;
    }
    if (start > 0 && start * 2 >= buffer.size()) {
      buffer.erase(0, start);
      scanned -= start;
      start = 0;
    }
    auto [error, n] = co_await pipe.async_read_some(boost::asio::buffer(chunk),
                                                    boost::asio::as_tuple(boost::asio::use_awaitable));
    if (n > 0) buffer.append(chunk.data(), n);
    if (error) co_return;  // end of output: receive() reports the plain close
  }
}

// Writes the client's messages until the transport closes, then closes the
// child's standard input.
Task<void> write_lines(process::UniqueFd fd, Receiver<std::string> outgoing, CancellationToken closing) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor pipe(executor, fd.release());
  for (;;) {
    auto next = co_await race(outgoing.receive(), closing.cancelled());
    if (next.index() != 0) break;
    std::optional<std::string>& message = std::get<0>(next);
    if (!message) break;
    message->push_back('\n');
    auto written = co_await race(
        boost::asio::async_write(pipe, boost::asio::buffer(*message), boost::asio::as_tuple(boost::asio::use_awaitable)),
        closing.cancelled());
    if (written.index() != 0 || std::get<0>(std::get<0>(written))) break;
  }
  closing.cancel();
}

// Owns the child: ends its tree once it exits by itself, or, after the
// transport closed, once it exits or the grace time has passed.
Task<void> keep_child(process::ChildProcess child, CancellationToken closing) {
  auto first = co_await race(child.wait(), closing.cancelled());
  if (first.index() == 1) co_await race(child.wait(), sleep_for(kExitGrace));
  child.kill_tree();
}

class StdioTransport final : public McpTransport {
 public:
  StdioTransport(Sender<std::string> outgoing, Receiver<std::string> incoming, std::shared_ptr<EndState> state,
                 CancellationToken closing)
      : outgoing_(std::move(outgoing)), incoming_(std::move(incoming)), state_(std::move(state)),
        closing_(std::move(closing)) {}
  ~StdioTransport() override { close(); }

  Task<std::optional<McpError>> send(std::string message) override {
    if (closing_.is_cancelled()) co_return closed_error("the MCP connection is closed");
    if (message.size() > kMaxMessageBytes) co_return protocol_error(oversized_message_text());
    auto sent = co_await race(outgoing_.send(std::move(message)), closing_.cancelled());
    if (sent.index() != 0 || !std::get<0>(sent).ok()) co_return closed_error("the MCP connection is closed");
    co_return std::nullopt;
  }

  Task<McpResult<std::string>> receive() override {
    if (!closing_.is_cancelled()) {
      auto next = co_await race(incoming_.receive(), closing_.cancelled());
      if (next.index() == 0 && std::get<0>(next)) co_return std::move(*std::get<0>(next));
    }
    co_return state_->get();
  }

  void close() override { closing_.cancel(); }

 private:
  Sender<std::string> outgoing_;
  Receiver<std::string> incoming_;
  std::shared_ptr<EndState> state_;
  CancellationToken closing_;
};

}  // namespace

std::string oversized_message_text() {
  std::string text = "the MCP server sent a message over the ";
  text += std::to_string(kMaxMessageBytes >> 20);
  text += " MiB limit";
  return text;
}

Task<std::unique_ptr<McpTransport>> stdio_transport(process::ChildProcess child) {
  auto executor = co_await boost::asio::this_coro::executor;
  CancellationToken closing;
  auto state = std::make_shared<EndState>();
  auto [out_sender, out_receiver] = channel<std::string>(kOutgoingCapacity);
  auto [in_sender, in_receiver] = channel<std::string>(kIncomingCapacity);
  spawn_detached(executor, read_lines(std::move(child.stdout_pipe()), std::move(in_sender), state));
  spawn_detached(executor, write_lines(std::move(child.stdin_pipe()), std::move(out_receiver), closing));
  spawn_detached(executor, keep_child(std::move(child), closing));
  co_return std::make_unique<StdioTransport>(std::move(out_sender), std::move(in_receiver), std::move(state),
                                             std::move(closing));
}

}  // namespace zelto::mcp
