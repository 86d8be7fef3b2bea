// Reading a relay reply: 204 is null without reading the body; any other
// body is read whole (invalid UTF-8 becomes U+FFFD) and parsed. A body
// longer than the call's limit (relay_reply_limit unless it names its own)
// ends the read with reply_too_large_text and the status, whatever the
// status. A 2xx gives the value, null for an empty body; one whose body
// breaks off or is not JSON fails with relay_reply_cut_off_text or
// relay_reply_not_json_text and the status, since a reply that could not
// be read said nothing. Anything else is a RelayCallError with the relay's
// `error` text, or "{status} {reason}: {body}" (a body that broke off
// counts as empty), and the status.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/http/http_response.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"

namespace zelto::relay {

inline constexpr std::size_t relay_reply_limit = 4 * 1024 * 1024;
inline constexpr std::string_view relay_reply_too_large_text = "The relay's reply is larger than 4 MiB";
// Followed by the reader's error.
inline constexpr std::string_view relay_reply_cut_off_text = "The relay's reply broke off: ";
inline constexpr std::string_view relay_reply_not_json_text = "The relay's reply is not JSON";
// A blob listing carries the sealed blobs themselves, and one tunnel chunk
// of 2 MiB lists as about 3.7 MB: a tunnel's 8 chunks in flight each way,
// and the requests a bridge sends it, must fit into one page.
inline constexpr std::size_t blob_listing_reply_limit = 64 * 1024 * 1024;

// "The relay's reply is larger than {limit in MiB} MiB"
std::string reply_too_large_text(std::size_t limit);

Task<RelayResult<json::Value>> read_relay_reply(std::unique_ptr<http::HttpResponse> response,
                                                std::size_t limit = relay_reply_limit);

// The message of a refusal from its status, parsed body and body text.
std::string refusal_message(std::uint16_t status, const json::Value& value, std::string_view body);

}  // namespace zelto::relay
