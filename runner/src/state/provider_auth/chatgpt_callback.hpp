// The ChatGPT sign-in's callback listener on its fixed port: one connection
// at a time, each read within a few seconds, until a callback with the
// sign-in's own state decides. Any page knows the port, so a request
// without that state (or from another user's program) decides nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/provider_auth/callback_connection.hpp"

namespace zelto::provider_auth {

inline constexpr std::size_t kChatGptRequestLimit = 8192;
// A browser may open a connection it never uses; it must not hold up the
// one that carries the redirect.
inline constexpr std::chrono::seconds kChatGptReadLimit{5};
inline constexpr std::string_view kChatGptNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// What one request makes: the bytes written back and, when the callback
// decides the attempt, the code or the error.
struct ChatGptCallbackAnswer {
  std::string response;
  std::optional<Result<std::string>> outcome;
};
// A request for another path, or one whose (last) `state` is not
// `expected_state`, gets the 404 answer and no outcome.
ChatGptCallbackAnswer answer_chatgpt_request(std::string_view request, std::string_view expected_state);

// Serves connections of `owner`'s programs one after another until a
// callback decides; an accept error ends it with the system's text.
Task<Result<std::string>> serve_chatgpt_callback(tcp::acceptor& listener, std::string expected_state,
                                                 BrowserOwner owner = {});

// Binds 127.0.0.1:`port` ("Cannot listen on port {port}: {error}"), then
// serves for at most `limit` ("Timed out waiting for the browser"); the
// listener closes when this ends.
Task<Result<std::string>> wait_for_chatgpt_callback(std::string expected_state, std::uint16_t port,
                                                    Clock::Duration limit, BrowserOwner owner = {});

}  // namespace zelto::provider_auth
