// The request task every provider shares: one streamed HTTP request with
// retries and back-off, and, once a response is accepted, its body read as
// server-sent events and handed to the provider's parser.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/http/http_client.hpp"
#include "agent/src/messages/assistant_event.hpp"
#include "agent/src/request/provider_stream.hpp"
#include "agent/src/retry/retry_delay.hpp"
#include "base/src/sse/sse_reader.hpp"

namespace zelto::agent {

inline constexpr std::string_view kStreamFailedPrefix = "Stream failed: ";
// The reply's end when one event passes the reader's limit.
inline constexpr std::string_view kEventTooLargeText = "Stream failed: an event of the stream is larger than 16 MiB";
// What a reply fails with when the API reports an error without a message.
inline constexpr std::string_view kProviderErrorText = "Provider error";

// What a parser answers to one event.
struct ParseStep {
  enum class Kind : std::uint8_t { proceed, stop, fail };
  Kind kind = Kind::proceed;
  std::string error;  // for fail

  static ParseStep proceed() { return {}; }
  // Stop reading: the rest of the body is dropped and the parser finishes.
  static ParseStep stop() { return {Kind::stop, {}}; }
  // The reply fails with `text` at once, without finishing.
  static ParseStep fail(std::string text) { return {Kind::fail, std::move(text)}; }
};

// Turns one provider's events into assistant events; one per request.
class StreamParser {
 public:
  virtual ~StreamParser() = default;
  // Appends the events `event` gives to `out`.
  virtual ParseStep on_event(const sse::SseEvent& event, std::vector<AssistantEvent>& out) = 0;
  // Once, when reading ended without failure: closes what is open and adds
  // the terminal event.
  virtual void finish(std::vector<AssistantEvent>& out) = 0;
};

struct ProviderRequestSettings {
  std::shared_ptr<http::HttpClient> client;
  RequestRetrySettings retry;
  // The provider's own header lines for a resolved key, before the options'.
  std::function<std::vector<http::HeaderLine>(std::string_view api_key)> headers;
  std::function<std::unique_ptr<StreamParser>()> new_parser;
};

// Sends POST `request.url` with the provider's headers, the options'
// (apply_request_options) and "Content-Type: application/json", the body
// written anew for each attempt, through send_with_retry. A failure ends the
// stream with one Error. On acceptance: the hooks' on_response, Start, then
// the parser's events in order until it stops or fails or the body ends
// (then it finishes). Every read and delivery races the abort token, which
// ends the reply with Error "Request aborted" (aborted); a read failure gives
// "Stream failed: {text}", an event over 16 MiB kEventTooLargeText. A consumer that dropped the stream changes
// nothing: the body is read to its end.
Task<void> run_provider_request(ProviderRequestSettings settings, ProviderRequest request);

}  // namespace zelto::agent
