/*
 * Holds the default hooks, the debug text of the options and the choice of the API key. The
 * default hooks change nothing, so a subclass overrides just what it needs; a default api_key
 * gives none, which makes resolve_api_key fall back to the configured key.
 */
#include "agent/src/request/request_options.hpp"

#include "base/src/json/write.hpp"
#include "agent/src/retry/retry_delay.hpp"

namespace zelto::agent {

Task<std::optional<std::string>> RequestHooks::api_key() { co_return std::nullopt; }

void RequestHooks::on_payload(json::Value&) {}

void RequestHooks::on_response(std::uint16_t, const http::ResponseHeaders&) {}

std::string debug_text(const RequestOptions& options) {
  std::string text = "RequestOptions { headers: [";
  bool first = true;
  for (const auto& [name, value] : options.headers) {
    if (!first) text += ", ";
    first = false;
    text += json::write_compact(json::Value(name));
  }
  text += "], timeout: ";
  if (options.timeout) {
    const auto ms = options.timeout->count();
    // A negative time-out is shown as "0ms" because the cast to unsigned would turn -1 into
    // 18446744073709551615.
    text += ms < 0 ? "0ms" : format_delay(RetryDelay(static_cast<std::uint64_t>(ms)));
  } else {
    text += "none";
  }
  text += ", session_id: ";
  text += options.session_id ? json::write_compact(json::Value(*options.session_id)) : "none";
  text += ", metadata: ";
  text += json::write_compact(json::Value(options.metadata));
  text += ", hooks: ";
  text += options.hooks ? "…" : "none";
  text += " }";
  return text;
}

// Takes both arguments by value so the coroutine owns them, and with them the hooks, while it
// waits for the key.
Task<std::string> resolve_api_key(RequestOptions options, std::string configured_key) {
  if (options.hooks) {
    if (auto key = co_await options.hooks->api_key()) co_return std::move(*key);
  }
  co_return configured_key;
}

}  // namespace zelto::agent
