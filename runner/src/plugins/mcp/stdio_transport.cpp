#include "runner/src/plugins/mcp/stdio_transport.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/semaphore.hpp"
#include "base/src/base/async/spawn.hpp"

namespace zelto::mcp {
namespace {

using Pipe = boost::asio::posix::stream_descriptor;

constexpr std::size_t kReadSize = 64 * 1024;
// Messages sent but not yet written: a server that stops reading makes the
// next sender wait rather than the queue grow.
constexpr std::size_t kOutgoingCapacity = 64;
// Messages waiting together are written in one go up to about this size.
constexpr std::size_t kBatchBytes = 64 * 1024;
// How long a closed server may take to exit before its tree is ended.
constexpr std::chrono::seconds kExitGrace{2};
constexpr std::string_view kClosedOutput = "the MCP server closed its output";
constexpr std::string_view kClosedConnection = "the MCP connection is closed";

bool would_block(const boost::system::error_code& error) {
  return error == boost::asio::error::would_block || error == boost::asio::error::try_again;
}

// A message on its way to the writer, with the queue slot it takes.
struct Outgoing {
  std::string text;
  SemaphorePermit slot;
};

// Waits until `pipe` is ready for `what`, or gives operation_aborted once
// `closing` is cancelled. The token's callback cancels the pipe's wait
// itself: this runs on every wait of the reader and the writer, where a
// race with closing.cancelled() would start two more tasks and unwind the
// loser by an exception each time.
Task<boost::system::error_code> wait_ready(Pipe& pipe, Pipe::wait_type what, const CancellationToken& closing) {
  struct Waiting {
    std::mutex mutex;
    Pipe* pipe = nullptr;  // while its wait is started and this frame not resumed
    bool closed = false;
  } waiting;
  const CancellationCallback wake = closing.on_cancel([&waiting] {
    std::lock_guard lock(waiting.mutex);
    waiting.closed = true;
    if (waiting.pipe) waiting.pipe->cancel();
  });
  // Under the lock, so a cancel between the callback's registration and the
  // start of the wait is not lost, and none reaches a pipe whose frame has
  // resumed.
  auto start = [&](auto handler) {
    std::lock_guard lock(waiting.mutex);
    pipe.async_wait(what, std::move(handler));
    if (waiting.closed) {
      pipe.cancel();
    } else {
      waiting.pipe = &pipe;
    }
  };
  const auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [error] =
      co_await boost::asio::async_initiate<const decltype(token)&, void(boost::system::error_code)>(std::move(start), token);
  {
    std::lock_guard lock(waiting.mutex);
    waiting.pipe = nullptr;
  }
  co_return waiting.closed ? boost::asio::error::operation_aborted : error;
}

// Writes `bytes` whole, without suspending while the pipe takes them; false
// when the pipe failed or the transport closed first.
Task<bool> write_all(Pipe& pipe, const std::string& bytes, const CancellationToken& closing) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    boost::system::error_code error;
    done += pipe.write_some(boost::asio::buffer(bytes.data() + done, bytes.size() - done), error);
    if (!error) continue;
    if (!would_block(error)) co_return false;
    if (co_await wait_ready(pipe, Pipe::wait_write, closing)) co_return false;
  }
  co_return true;
}

// Writes the client's messages until the transport closes, then closes the
// child's standard input. Messages that queued up meanwhile go out
// together, one write for many.
Task<void> write_lines(process::UniqueFd fd, Receiver<Outgoing> outgoing, CancellationToken closing) {
  auto executor = co_await boost::asio::this_coro::executor;
  Pipe pipe(executor, fd.release());
  pipe.non_blocking(true);
  // Closing ends the wait for the next message: one registration for the
  // writer's life, not a race per message.
  const CancellationCallback stop_waiting = closing.on_cancel([&outgoing] { outgoing.close(); });
  std::string batch;
  std::vector<SemaphorePermit> slots;
  while (!closing.is_cancelled()) {
    std::optional<Outgoing> message = outgoing.try_receive();
    if (!message) message = co_await outgoing.receive();
    if (!message || closing.is_cancelled()) break;
    batch = std::move(message->text);
    batch.push_back('\n');
    slots.push_back(std::move(message->slot));
    while (batch.size() < kBatchBytes) {
      std::optional<Outgoing> more = outgoing.try_receive();
      if (!more) break;
      batch += more->text;
      batch.push_back('\n');
      slots.push_back(std::move(more->slot));
    }
    const bool written = co_await write_all(pipe, batch, closing);
    slots.clear();
    if (!written) break;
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

// Reads the child's output itself, in receive(): lines already read come
// back without a wait, and a burst of answers costs one read. Each byte is
// looked at once while searching for line ends, and the consumed front is
// dropped only once it is at least half the buffer, so a large message
// costs linear time.
class StdioTransport final : public McpTransport {
 public:
  StdioTransport(process::UniqueFd output, UnboundedSender<Outgoing> outgoing, CancellationToken closing)
      : output_(std::move(output)), outgoing_(std::move(outgoing)), closing_(std::move(closing)),
        chunk_(kReadSize) {}
  ~StdioTransport() override { close(); }

  Task<std::optional<McpError>> send(std::string message) override {
    if (closing_.is_cancelled()) co_return closed_error(std::string(kClosedConnection));
    if (message.size() > kMaxMessageBytes) co_return protocol_error(oversized_message_text());
    std::optional<SemaphorePermit> slot = slots_.try_acquire();
    if (!slot) {
      auto acquired = co_await race(slots_.acquire(), closing_.cancelled());
      if (acquired.index() != 0) co_return closed_error(std::string(kClosedConnection));
      slot = std::move(std::get<0>(acquired));
    }
    Outgoing queued{std::move(message), std::move(*slot)};
    if (closing_.is_cancelled() || !outgoing_.push(std::move(queued)))
      co_return closed_error(std::string(kClosedConnection));
    co_return std::nullopt;
  }

  Task<McpResult<std::string>> receive() override {
    while (!closing_.is_cancelled() && !end_) {
      if (std::optional<std::string> line = next_line()) co_return std::move(*line);
      if (end_) break;
      const ssize_t n = ::read(output_.get(), chunk_.data(), chunk_.size());
      if (n > 0) {
        buffer_.append(chunk_.data(), static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        co_await wait_readable();
      } else {
        end_ = closed_error(std::string(kClosedOutput));  // end of output: the plain close
      }
    }
    co_return end_ ? *end_ : closed_error(std::string(kClosedOutput));
  }

  void close() override { closing_.cancel(); }

 private:
  // Waits until the output has bytes (or its end) or the transport closes.
  // The descriptor object lives only for the wait, in this frame: one kept
  // in the transport could outlive the runtime that reads it.
  Task<void> wait_readable() {
    auto executor = co_await boost::asio::this_coro::executor;
    Pipe pipe(executor, output_.get());
    struct Release {
      Pipe& pipe;
      ~Release() { pipe.release(); }  // the fd stays the transport's
    } release{pipe};
    const boost::system::error_code error = co_await wait_ready(pipe, Pipe::wait_read, closing_);
    if (error && error != boost::asio::error::operation_aborted) end_ = closed_error(std::string(kClosedOutput));
  }

  // The next whole line in the buffer, if any; an over-long line ends the
  // transport.
  std::optional<std::string> next_line() {
    for (std::size_t end; (end = buffer_.find('\n', scanned_)) != std::string::npos;) {
      std::size_t length = end - start_;
      if (length > kMaxMessageBytes) {
        end_ = protocol_error(oversized_message_text());
        return std::nullopt;
      }
      if (length > 0 && buffer_[end - 1] == '\r') --length;
      const std::size_t from = start_;
      start_ = scanned_ = end + 1;
      if (length > 0) return buffer_.substr(from, length);
    }
    scanned_ = buffer_.size();
    if (buffer_.size() - start_ > kMaxMessageBytes) {
      end_ = protocol_error(oversized_message_text());
      return std::nullopt;
    }
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
      buffer_.erase(0, start_);
      scanned_ -= start_;
      start_ = 0;
    }
    return std::nullopt;
  }

  process::UniqueFd output_;  // non-blocking
  UnboundedSender<Outgoing> outgoing_;
  Semaphore slots_{kOutgoingCapacity};
  CancellationToken closing_;
  std::vector<char> chunk_;
  std::string buffer_;
  std::size_t start_ = 0, scanned_ = 0;
  std::optional<McpError> end_;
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
  process::UniqueFd output_fd = std::move(child.stdout_pipe());
  ::fcntl(output_fd.get(), F_SETPIPE_SZ, static_cast<int>(kReadSize));
  ::fcntl(output_fd.get(), F_SETFL, ::fcntl(output_fd.get(), F_GETFL) | O_NONBLOCK);
  auto [out_sender, out_receiver] = unbounded_channel<Outgoing>();
  spawn_detached(executor, write_lines(std::move(child.stdin_pipe()), std::move(out_receiver), closing));
  spawn_detached(executor, keep_child(std::move(child), closing));
  co_return std::make_unique<StdioTransport>(std::move(output_fd), std::move(out_sender), std::move(closing));
}

}  // namespace zelto::mcp
