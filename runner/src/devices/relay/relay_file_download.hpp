// Reading raw bytes from the relay: an authenticated GET whose body is an
// opaque octet stream, read with a size limit so that a relay (or whatever
// answers in its place) can never make this process hold more than the
// caller allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/devices/relay/relay_client_state.hpp"

namespace zelto::relay {

inline constexpr std::string_view octet_stream_type = "application/octet-stream";
inline constexpr std::string_view invalid_attachment_content_type_text =
    "Relay returned an invalid attachment content type";
inline constexpr std::string_view attachment_too_large_text = "Relay attachment exceeds the file size limit";

// Sends `call`; a status outside 200-299 is the relay's error as
// read_relay_reply reports it (with the status). A 2xx must carry exactly
// "content-type: application/octet-stream", else
// invalid_attachment_content_type_text; a content-length above `limit`, or
// a body that grows past it while it is read, fails with
// attachment_too_large_text before more is read. A body that breaks off
// fails as "relay unreachable: {cause}".
//
// The body is handed to `sink` piece by piece as it arrives, so the caller
// decides where it goes (a file, rather than one large buffer); a failure
// of the sink ends the download with its text. The whole length is the
// result.
using OctetSink = std::function<Status(std::string_view piece)>;
Task<RelayResult<std::uint64_t>> stream_relay_octets(const RelayClientState& state, RelayCall call, std::size_t limit,
                                                     OctetSink sink);

}  // namespace zelto::relay
