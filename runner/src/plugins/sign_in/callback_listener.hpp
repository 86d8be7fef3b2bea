// The loopback end of a plugin's browser sign-in: a TCP listener on this
// computer that the authorization server sends the browser back to. It
// answers plain HTTP itself, only to programs of this user, shows a short
// page and hands the whole callback URL (path and query untouched) to the
// flow that waits. Only a request that carries the sign-in's own `state`
// counts: anything else gets the 404 answer and the sign-in goes on
// waiting, so neither a web page nor a guess can end it. The code exchange
// still checks the state itself.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/provider_auth/callback_connection.hpp"

namespace zelto::sign_in {

inline constexpr std::string_view kDefaultCallbackPath = "/callback";
inline constexpr std::size_t kCallbackRequestLimit = 16384;
inline constexpr std::chrono::seconds kCallbackReadLimit{30};
// What both flows give the browser.
inline constexpr std::chrono::seconds kBrowserWaitLimit{300};
inline constexpr std::string_view kCallbackClosedText = "The sign-in callback closed";
inline constexpr std::string_view kCannotListenText = "Cannot listen for the sign-in callback";
inline constexpr std::string_view kCallbackUrlUnreadable = "The sign-in's callbackUrl does not read: ";
inline constexpr std::string_view kCallbackNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Owned by the flow that bound it; dropping it closes the port.
struct CallbackListener {
  boost::asio::ip::tcp::acceptor acceptor;
  // The path that counts as the callback.
  std::string path;
  // Only for a configured callback URL; else derived from the port.
  std::optional<std::string> redirect_uri;
  // Whose connections are answered; any other's are closed unread.
  provider_auth::BrowserOwner owner;
};

// 127.0.0.1, a port the system picks, "/callback"; "Cannot listen for the
// sign-in callback: {error}".
Result<CallbackListener> listen_for_sign_in_callback(const boost::asio::any_io_executor& executor);

// The listener a server's own callback settings ask for: the URL's port,
// else `port`, else any; "::1" only for a URL whose host is written
// "[::1]". "The sign-in's callbackUrl does not read: {error}" (nothing
// bound) or "Cannot listen for the sign-in callback on port {port}: {error}".
Result<CallbackListener> listen_for_configured_callback(const boost::asio::any_io_executor& executor,
                                                        std::optional<std::uint16_t> port,
                                                        std::optional<std::string> callback_url);

// The port the listener is bound to; 0 when its address cannot be read.
std::uint16_t bound_callback_port(const CallbackListener& listener);

// The redirect URI for the authorization request: the configured one, or
// "http://127.0.0.1:{port}/callback".
std::string callback_redirect_uri(const CallbackListener& listener);

// "&", "<" and ">" as entities, in that order; quotes stay.
std::string escape_html(std::string_view text);

// The bytes one request gets back: the page ("Signed in to {name}", or
// "Sign-in failed" for a target whose query has `error`) for the callback
// path with the sign-in's own `state`, else the 404 answer. `escaped_name`
// is already escaped.
std::string callback_answer(std::string_view target, std::string_view path, std::string_view escaped_name,
                            std::string_view expected_state);

// The target of a request head: the second word of its first line (up to
// its line feed, a carriage return before it dropped), words parted by any
// Unicode white space; "/" without one.
std::string request_target(std::string_view head);

// Serves the listener until the first request for the callback with
// `expected_state` from a program of the listener's owner: its URL
// "http://127.0.0.1:{port}{target}" as received; "Timed out waiting for the
// browser" after `limit`; "The sign-in callback closed" when nothing is
// left that could hand one on. The port closes when this ends, also when
// the caller abandons it; connections already being answered finish.
Task<Result<std::string>> wait_for_sign_in_callback(CallbackListener listener, std::string page_name,
                                                    std::string expected_state, Clock::Duration limit);

}  // namespace zelto::sign_in
