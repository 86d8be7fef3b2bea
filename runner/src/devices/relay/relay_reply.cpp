#include "runner/src/devices/relay/relay_reply.hpp"

#include <optional>

#include "base/src/http/reason_phrase.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/scalar_text.hpp"

namespace zelto::relay {
namespace {

// The whole body as UTF-8 text; a read that fails counts as no body, and
// one past the limit gives none, found while reading.
Task<std::optional<std::string>> read_body_text(http::HttpResponse& response, std::size_t limit) {
  std::string bytes;
  for (;;) {
    auto chunk = co_await response.read_chunk({});
    if (!chunk.ok()) co_return std::string();
    if (!*chunk) break;
    if ((*chunk)->size() > limit - bytes.size()) co_return std::nullopt;
    bytes += **chunk;
  }
  if (json::is_valid_utf8(bytes)) co_return bytes;
  std::string repaired;
  json::append_repaired_utf8(repaired, bytes);
  co_return repaired;
}

}  // namespace

std::string reply_too_large_text(std::size_t limit) {
  return "The relay's reply is larger than " + std::to_string(limit / (1024 * 1024)) + " MiB";
}

std::string refusal_message(std::uint16_t status, const json::Value& value, std::string_view body) {
  if (const json::Value* error = value.find("error"); error && error->is_string()) return error->as_string();
  std::string message = http::describe_status(status);
  message += ": ";
  message += body;
  return message;
}

Task<RelayResult<json::Value>> read_relay_reply(std::unique_ptr<http::HttpResponse> response, std::size_t limit) {
  const std::uint16_t status = response->head().status;
  if (status == 204) co_return json::Value();
  const std::optional<std::string> read = co_await read_body_text(*response, limit);
  response.reset();
  if (!read) co_return relay_error(reply_too_large_text(limit), status);
  const std::string& body = *read;
  Result<json::Value> parsed = json::parse(body);
  json::Value value = parsed.ok() ? std::move(*parsed) : json::Value();
  if (status >= 200 && status <= 299) co_return value;
  co_return relay_error(refusal_message(status, value, body), status);
}

}  // namespace zelto::relay
