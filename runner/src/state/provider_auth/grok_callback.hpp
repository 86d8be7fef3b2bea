// The Grok sign-in's callback listener: each connection in a task of its
// own, answering the browser's redirect to /callback (and, for the Grok
// account site only, its cross-origin requests), until the first outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/provider_auth/callback_connection.hpp"

namespace zelto::provider_auth {

inline constexpr std::string_view kGrokNoCode = "The callback carried no authorization code";
inline constexpr std::string_view kGrokCallbackClosed = "The sign-in callback closed";
inline constexpr std::size_t kGrokRequestLimit = 16384;
inline constexpr std::chrono::seconds kGrokReadLimit{30};

// The authorization code, or the text that ends the attempt.
using CallbackResult = Result<std::string>;

struct CallbackRequest {
  std::string method;
  std::string target;
  std::optional<std::string> origin;
  std::optional<std::string> access_control_request_method;
};

// The request line and the two headers the listener looks at (names in
// any case, a later line replacing an earlier one); none without a method
// and a target.
std::optional<CallbackRequest> parse_callback_request(std::string_view request);

// Exactly "/callback", or "/callback?…".
bool is_grok_callback_path(std::string_view target);
// "get" in any letter case.
bool is_get_method(std::string_view method);
// The 204 answer to the account site's preflight.
std::string grok_preflight_response(std::string_view site_origin);

// What one connection's request makes: the bytes written back and, for a
// callback with the sign-in's own (last) `state`, its outcome; any other
// request gets the 404 page and decides nothing.
struct GrokCallbackAnswer {
  std::string response;
  std::optional<CallbackResult> outcome;
};
GrokCallbackAnswer answer_grok_request(std::string_view request, std::string_view expected_state,
                                       std::string_view site_origin);

struct GrokCallbackContext {
  std::string expected_state;
  std::string site_origin;
  // Whose programs' connections are read at all.
  BrowserOwner owner;
};

// Reads one request (16,384 bytes, 30 s), answers it, then reports its
// outcome, if any, waiting for room; a waiter that is gone drops it.
Task<void> serve_grok_callback_connection(tcp::socket socket, Sender<CallbackResult> outcomes,
                                          GrokCallbackContext context);

// Accepts until accepting fails or the task is stopped; owns the listener,
// so the port closes with it.
Task<void> run_grok_callback_listener(tcp::acceptor listener, Sender<CallbackResult> outcomes,
                                      GrokCallbackContext context);

// The first outcome of any connection; "Timed out waiting for the browser"
// after `limit`; "The sign-in callback closed" when the listener ended and
// no connection can report any more.
Task<CallbackResult> wait_for_grok_callback(tcp::acceptor listener, GrokCallbackContext context,
                                            Clock::Duration limit);

}  // namespace zelto::provider_auth
