/*
 * Streams a successful relay response into the caller's sink while counting its bytes against a
 * limit. Status, content type and declared length are checked before the first piece is read, and
 * the running count covers bodies whose length is missing or unreadable.
 */
#include "runner/src/devices/relay/relay_file_download.hpp"

#include <charconv>
#include <optional>

#include "runner/src/devices/relay/relay_reply.hpp"

namespace zelto::relay {
namespace {

// A content-length of plain decimal digits; anything else is left to the
// limit on the bytes read.
std::optional<std::uint64_t> declared_length(const http::ResponseHead& head) {
  const std::optional<std::string_view> text = head.header("content-length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  // from_chars stops at the first non-digit without an error, so "12abc" would pass as 12;
  // requiring the end of the text rejects it. A number too large for 64 bits sets the error.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return length;
}

}  // namespace

Task<RelayResult<std::uint64_t>> stream_relay_octets(const RelayClientState& state, RelayCall call, std::size_t limit,
                                                     OctetSink sink) {
  auto sent = co_await send_relay_request(state, std::move(call));
  if (!sent.ok()) co_return std::move(sent).error();
  std::unique_ptr<http::HttpResponse> response = std::move(*sent);
  const http::ResponseHead& head = response->head();
  if (const std::uint16_t status = head.status; status < 200 || status > 299) {
    // read_relay_reply turns every such status into the relay's error.
    auto refused = co_await read_relay_reply(std::move(response));
    co_return refused.ok() ? relay_error(refusal_message(status, *refused, ""), status) : std::move(refused).error();
  }
  if (head.header("content-type") != octet_stream_type) {
    co_return relay_error(std::string(invalid_attachment_content_type_text));
  }
  const auto length = declared_length(head);
  if (length && *length > limit) co_return relay_error(std::string(attachment_too_large_text));
  std::uint64_t received = 0;
  for (;;) {
    auto chunk = co_await response->read_chunk({});
    if (!chunk.ok()) co_return relay_unreachable(chunk.error());
    if (!*chunk) break;
    // received never exceeds limit, so the subtraction cannot wrap. With a limit of 100 and 90
    // received, a piece of 10 passes and one of 11 is refused before the sink sees it.
    if ((*chunk)->size() > limit - received) co_return relay_error(std::string(attachment_too_large_text));
    received += (*chunk)->size();
    if (const Status taken = sink(**chunk); !taken.ok()) co_return relay_error(taken.error().message());
    // The buffer is given back once the sink has returned, so a sink must not keep its view of the
    // piece.
    response->recycle(std::move(**chunk));
  }
  co_return received;
}

}  // namespace zelto::relay
