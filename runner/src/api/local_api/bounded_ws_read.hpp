// Reading one client message of the local API within its two limits, so a
// client past either learns which one it passed.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include "base/src/base/async/task.hpp"
#include "runner/src/api/local_api/ws_connection.hpp"

namespace zelto::local_api {

// The largest frame a client may send.
inline constexpr std::size_t max_ws_frame_bytes = 16u << 20;

inline constexpr std::string_view frame_too_big_text = "Frames are limited to 16 MiB";
inline constexpr std::string_view message_too_big_text = "Messages are limited to 64 MiB";

struct BoundedRead {
  boost::system::error_code error;
  // Set when the message passed a limit: the reason of the close (1009)
  // that has been sent.
  std::optional<std::string_view> refused;
};

// Reads one whole message into `buffer`. A frame past max_ws_frame_bytes or
// a message past max_ws_message_bytes is noticed at the first bytes of the
// frame that passes it, from the length its header declares, before that
// frame is held; the connection is then closed with 1009 and the limit's
// text. The stream's own message limit must be off (0).
Task<BoundedRead> read_bounded_message(WsStream& socket, boost::beast::flat_buffer& buffer);

}  // namespace zelto::local_api
