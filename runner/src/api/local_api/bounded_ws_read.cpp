#include "runner/src/api/local_api/bounded_ws_read.hpp"

#include <chrono>
#include <cstdint>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_base.hpp>

namespace zelto::local_api {
namespace {

namespace websocket = boost::beast::websocket;
constexpr auto as_bounded_result = boost::asio::as_tuple(boost::asio::use_awaitable);

// Each read takes at most this much of a frame, so the first read of an
// oversized frame holds little of it.
constexpr std::size_t bounded_read_step = 64u << 10;

}  // namespace

Task<BoundedRead> read_bounded_message(WsStream& socket, boost::beast::flat_buffer& buffer) {
  for (;;) {
    auto [error, read] = co_await socket.async_read_some(buffer, bounded_read_step, as_bounded_result);
    if (error) co_return BoundedRead{error, std::nullopt};
    const bool done = socket.is_message_done();
    // A read returns bytes of one frame only, and the hint is what that
    // frame still holds (1 when nothing is left of a frame that is not the
    // message's last): the sums below never pass the frame's or the
    // message's real size.
    const std::uint64_t left = done ? 0 : socket.read_size_hint(1);
    std::optional<std::string_view> refused;
    if (read + left > max_ws_frame_bytes) {
      refused = frame_too_big_text;
    } else if (buffer.size() + left > max_ws_message_bytes) {
      refused = message_too_big_text;
    }
    if (refused) {
      // The close's answer comes after the rest of the frame, if ever: a
      // second is all the client gets before the connection is torn down.
      websocket::stream_base::timeout brief = websocket::stream_base::timeout::suggested(boost::beast::role_type::server);
      brief.handshake_timeout = std::chrono::seconds(1);
      socket.set_option(brief);
      (void)co_await socket.async_close(websocket::close_reason(websocket::close_code::too_big, *refused), as_bounded_result);
      co_return BoundedRead{websocket::error::message_too_big, refused};
    }
    if (done) co_return BoundedRead{};
  }
}

}  // namespace zelto::local_api
