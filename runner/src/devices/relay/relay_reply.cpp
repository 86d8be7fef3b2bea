#include "runner/src/devices/relay/relay_reply.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "base/src/base/async/blocking.hpp"
#include "base/src/http/reason_phrase.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/scalar_text.hpp"
#include "base/src/text/known_secrets.hpp"

namespace zelto::relay {
namespace {

// The whole body as UTF-8 text, or why it could not be read whole: one past
// the limit is found while reading, and a read that breaks off (a closed
// connection, a body shorter than its length) says so.
struct BodyText {
  enum class Fault : std::uint8_t { none, cut_off, too_large };
  std::string text;
  Fault fault = Fault::none;
  std::string fault_text;
};

Task<BodyText> read_body_text(http::HttpResponse& response, std::size_t limit) {
  std::string bytes;
  for (;;) {
    auto chunk = co_await response.read_chunk({});
    if (!chunk.ok()) {
      co_return BodyText{{}, BodyText::Fault::cut_off,
                         std::string(relay_reply_cut_off_text) + chunk.error().message()};
    }
    if (!*chunk) break;
    if ((*chunk)->size() > limit - bytes.size()) {
      co_return BodyText{{}, BodyText::Fault::too_large, reply_too_large_text(limit)};
    }
    bytes += **chunk;
  }
  co_return BodyText{std::move(bytes)};
}

std::string as_utf8(std::string bytes) {
  if (json::is_valid_utf8(bytes)) return bytes;
  std::string repaired;
  json::append_repaired_utf8(repaired, bytes);
  return repaired;
}

// A body as UTF-8 text and, unless it is empty, what it parses to.
struct ParsedBody {
  std::string text;
  std::optional<Result<json::Value>> value;
};

ParsedBody parse_body(std::string bytes) {
  ParsedBody parsed{as_utf8(std::move(bytes)), std::nullopt};
  if (!parsed.text.empty()) parsed.value.emplace(json::parse(parsed.text));
  return parsed;
}

// From this size on a reply, a listing of a tunnel's megabyte chunks, is
// checked and parsed on the blocking pool: the relay calls share the home
// loop's thread with the relay link and the sync's uploads.
constexpr std::size_t parsed_aside_bytes = 256 * 1024;

}  // namespace

std::string reply_too_large_text(std::size_t limit) {
  return "The relay's reply is larger than " + std::to_string(limit / (1024 * 1024)) + " MiB";
}

// The relay's words are outside text: scrubbed before any caller logs or
// shows them.
std::string refusal_message(std::uint16_t status, const json::Value& value, std::string_view body) {
  if (const json::Value* error = value.find("error"); error && error->is_string())
    return text::scrub_outside_text(error->as_string());
  std::string message = http::describe_status(status);
  message += ": ";
  message += body;
  return text::scrub_outside_text(message);
}

Task<RelayResult<json::Value>> read_relay_reply(std::unique_ptr<http::HttpResponse> response, std::size_t limit) {
  const std::uint16_t status = response->head().status;
  if (status == 204) co_return json::Value();
  BodyText read = co_await read_body_text(*response, limit);
  response.reset();
  const bool success = status >= 200 && status <= 299;
  // An answer cut short or past the limit said nothing; a refusal cut short
  // is still a refusal, told without what arrived of it.
  if (read.fault == BodyText::Fault::too_large || (success && read.fault == BodyText::Fault::cut_off)) {
    co_return relay_error(std::move(read.fault_text), status);
  }
  ParsedBody parsed;
  if (read.fault != BodyText::Fault::none) {
  } else if (read.text.size() >= parsed_aside_bytes) {
    parsed = co_await run_blocking([&read] { return parse_body(std::move(read.text)); });
  } else {
    parsed = parse_body(std::move(read.text));
  }
  if (success && !parsed.value) co_return json::Value();
  if (success && !parsed.value->ok()) co_return relay_error(std::string(relay_reply_not_json_text), status);
  json::Value value = parsed.value && parsed.value->ok() ? std::move(**parsed.value) : json::Value();
  if (success) co_return value;
  co_return relay_error(refusal_message(status, value, parsed.text), status);
}

}  // namespace zelto::relay
