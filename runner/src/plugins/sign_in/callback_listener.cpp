/*
 * Receives the browser's return from an authorization server on a loopback port and hands the
 * callback URL to the sign-in that waits. A listen function binds the port and settles the path
 * and redirect URI; wait_for_sign_in_callback then takes the listener over and races an accept
 * loop against the time limit. Each connection is answered by its own detached task, and a match
 * on path and state sends its URL through a one-slot channel. The redirect URI must be read before
 * the listener is moved into the wait.
 */
#include "runner/src/plugins/sign_in/callback_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <utility>
#include <vector>

#include "agent/src/providers/signin/callback_answer.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/deadline.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/sign_ins/callback_checks.hpp"
#include "runner/src/state/provider_auth/callback_connection.hpp"

namespace zelto::sign_in {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
// Awaited operations return their error code in a tuple and do not throw, which lets the accept
// loop sort errors by kind.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// A file-descriptor shortage passes when other connections close.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

constexpr std::string_view kSignedInHead = "<html><body style=\"font-family:-apple-system\"><h2>Signed in to ";
constexpr std::string_view kSignedInTail =
    "</h2><p>You can close this window and return to Zelto.</p></body></html>";

// The comparison is exact, so the scheme must already be lower-cased.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// An accept error after which the listener still works: a connection reset
// before it was taken, a signal, a protocol hiccup.
bool is_transient(const boost::system::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::interrupted ||
         error == boost::system::errc::protocol_error;
}

bool is_descriptor_shortage(const boost::system::error_code& error) {
  return error == boost::system::errc::too_many_files_open ||
         error == boost::system::errc::too_many_files_open_in_system;
}

// Each connection task gets its own copy, because it can outlive the accept loop and the listener.
struct ConnectionContext {
  std::string path;
  std::string escaped_name;
  std::string state;
  std::uint16_t port = 0;
  provider_auth::BrowserOwner owner;
};

Task<void> answer_callback_request(tcp::socket socket, Sender<std::string> urls, ConnectionContext context) {
  // The owner check comes before the first read, so another user's connection is dropped without
  // its request being looked at.
  if (!co_await provider_auth::is_own_users_browser(socket, context.owner)) co_return;
  auto head = co_await provider_auth::read_request_head(socket, kCallbackRequestLimit, kCallbackReadLimit);
  if (!head) co_return;
  const std::string target = request_target(*head);
  std::string answer = callback_answer(target, context.path, context.escaped_name, context.state);
  // The 404 text doubles as the sign that nothing matched. A callback that reports an error gets a
  // 400 page, yet counts as matched, so the waiting flow still receives its URL.
  const bool matched = answer != kCallbackNotFound;
  co_await provider_auth::answer_and_close(socket, std::move(answer));
  if (!matched) co_return;
  std::string url = "http://127.0.0.1:" + std::to_string(context.port) + target;
  // A waiter that is gone (or took an earlier URL) no longer listens.
  (void)co_await urls.send(std::move(url));
}

Task<void> accept_callback_connections(tcp::acceptor acceptor, Sender<std::string> urls, ConnectionContext context) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(as_result);
    if (!error) {
      // Detached, so a slow or silent connection does not hold up the next accept. Each task holds
      // its own copy of the sender, which keeps the channel open while it runs.
      spawn_detached(executor, answer_callback_request(std::move(socket), urls, context));
      continue;
    }
    if (is_transient(error)) continue;
    if (is_descriptor_shortage(error)) {
      co_await sleep_for(kAcceptBackoff);
      continue;
    }
    // Any other error ends the loop and drops its sender; the channel closes once the last
    // connection task has ended too.
    co_return;
  }
}

Result<CallbackListener> bound(const asio::any_io_executor& executor, const asio::ip::address& host,
                               std::uint16_t port, std::string_view failure_prefix) {
  auto acceptor = provider_auth::listen_on_address(executor, host, port);
  if (!acceptor) return fail(std::string(failure_prefix) + acceptor.error().message());
  return CallbackListener{std::move(*acceptor), std::string(kDefaultCallbackPath), std::nullopt, {}};
}

}  // namespace

Result<CallbackListener> listen_for_sign_in_callback(const asio::any_io_executor& executor) {
  return bound(executor, asio::ip::address_v4::loopback(), 0, std::string(kCannotListenText) + ": ");
}

Result<CallbackListener> listen_for_configured_callback(const asio::any_io_executor& executor,
                                                        std::optional<std::uint16_t> port,
                                                        std::optional<std::string> callback_url) {
  std::optional<boost::urls::url> url;
  if (callback_url) {
    auto parsed = boost::urls::parse_uri(*callback_url);
    if (!parsed) return fail(std::string(kCallbackUrlUnreadable) + parsed.error().message());
    url.emplace(*parsed);
  }
  const bool ipv6 = url && url->host_type() == boost::urls::host_type::ipv6 && url->encoded_host() == "[::1]";
  const asio::ip::address host =
      ipv6 ? asio::ip::address(asio::ip::address_v6::loopback()) : asio::ip::address(asio::ip::address_v4::loopback());
  const bool url_port = url && url->has_port() && !url->port().empty();
  const std::uint16_t requested = url_port ? url->port_number() : port.value_or(0);
  const std::string failure_prefix =
      std::string(kCannotListenText) + " on port " + std::to_string(requested) + ": ";
  CallbackListener listener = ZELTO_TRY(bound(executor, host, requested, failure_prefix));
  if (!url) return listener;

  // When port 0 was requested the system picked one, so the real number is read back; the
  // requested one stands in if that fails.
  std::uint16_t actual = provider_auth::local_port(listener.acceptor);
  if (actual == 0) actual = requested;
  const std::string scheme = text::ascii_lowered(url->scheme());
  // The path as a URL parser gives it: special schemes never have an
  // empty one.
  const bool empty_path = url->encoded_path().empty() && is_special_scheme(scheme) && url->has_authority();
  // The path stays percent-encoded because it is compared with the raw target of the request.
  listener.path = empty_path ? std::string("/") : std::string(url->encoded_path());
  // With a port in the URL, the redirect URI stays exactly as configured, since authorization
  // servers commonly compare it as plain text.
  if (url_port) {
    listener.redirect_uri = *callback_url;
    return listener;
  }
  // Without an authority or a host there is no place to put the port, so the URL is used as
  // parsed.
  if (!url->has_authority() || url->encoded_host().empty()) {
    listener.redirect_uri = std::string(url->buffer());
    return listener;
  }
  url->set_scheme(scheme);
  if (url->host_type() == boost::urls::host_type::name) {
    url->set_encoded_host(text::ascii_lowered(url->encoded_host()));
  }
  url->set_port_number(actual);
  std::string serialized(url->buffer());
  if (empty_path) serialized.insert(scheme.size() + 3 + url->encoded_authority().size(), "/");
  listener.redirect_uri = std::move(serialized);
  return listener;
}

std::uint16_t bound_callback_port(const CallbackListener& listener) {
  return provider_auth::local_port(listener.acceptor);
}

std::string callback_redirect_uri(const CallbackListener& listener) {
  if (listener.redirect_uri) return *listener.redirect_uri;
  return "http://127.0.0.1:" + std::to_string(bound_callback_port(listener)) + std::string(kDefaultCallbackPath);
}

// One pass over the input never rereads its own output, so the ampersand of an inserted entity is
// not escaped again. As quotes stay, the result suits element text and not attribute values.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string request_target(std::string_view head) {
  // Without a line feed, find returns npos and the whole head is taken as the line.
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // A browser writes single spaces; any Unicode white space parts the words
  // as well, so a no-break space can never join the method to the target.
  const std::vector<std::string_view> words = text::split_unicode_white_space(line);
  return words.size() < 2 ? std::string("/") : std::string(words[1]);
}

std::string callback_answer(std::string_view target, std::string_view path, std::string_view escaped_name,
                            std::string_view expected_state) {
  // For the path "/callback", the targets "/callback" and "/callback?code=a" match, while
  // "/callbacks" and "/callback/x" do not.
  const bool matches = target == path || (target.starts_with(path) && target.substr(path.size()).starts_with('?'));
  // The state is checked before the error, so an error callback without the right state gets the
  // 404 as well and cannot end the sign-in.
  if (!matches || !sign_ins::carries_own_state(target, expected_state)) return std::string(kCallbackNotFound);
  if (sign_ins::callback_has_error(target)) {
    return agent::build_callback_response(agent::kStatusBadRequest, agent::kSignInFailedPage);
  }
  std::string page(kSignedInHead);
  page += escaped_name;
  page += kSignedInTail;
  return agent::build_callback_response(agent::kStatusOk, page);
}

Task<Result<std::string>> wait_for_sign_in_callback(CallbackListener listener, std::string page_name,
                                                    std::string expected_state, Clock::Duration limit) {
  const auto executor = co_await asio::this_coro::executor;
  const Clock& clock = clock_of(executor);
  // Fixed before the waiting starts, so that a second wait below gets only what is left of the
  // limit.
  const Clock::TimePoint deadline = clock.now() + limit;
  // The port is read here while the listener still holds its acceptor, which is moved into the
  // accept loop further down.
  ConnectionContext context{std::move(listener.path), escape_html(page_name), std::move(expected_state),
                            bound_callback_port(listener), std::move(listener.owner)};
  auto [sender, receiver] = channel<std::string>(1);
  // The accept loop loses the race and is unwound with its listener as soon
  // as a URL arrives or the time is up.
  Task<void> accepting = accept_callback_connections(std::move(listener.acceptor), std::move(sender),
                                                     std::move(context));
  // The outer optional is empty when the time is up, the inner one when the channel closed because
  // no sender was left.
  Task<std::optional<std::optional<std::string>>> first_url = with_deadline(receiver.receive(), limit);
  auto first = co_await race(std::move(accepting), std::move(first_url));
  std::optional<std::optional<std::string>> received;
  // Index 1 means the wait for a URL ended first, by a URL, a closed channel or the time limit;
  // otherwise the accept loop stopped on an error.
  if (first.index() == 1) {
    received = std::move(std::get<1>(first));
  } else {
    // The listener is gone; connections still being read may hand one on.
    const Clock::TimePoint now = clock.now();
    // With a limit of 300 seconds and a loop that stopped after 200, the remaining connections get
    // 100 more; past the deadline the wait is zero and not negative.
    Task<std::optional<std::optional<std::string>>> late_url =
        with_deadline(receiver.receive(), now < deadline ? deadline - now : Clock::Duration(0));
    received = co_await std::move(late_url);
  }
  if (!received) co_return fail(std::string(agent::kSignInTimedOut));
  if (!*received) co_return fail(std::string(kCallbackClosedText));
  co_return std::move(**received);
}

}  // namespace zelto::sign_in
