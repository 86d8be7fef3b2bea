/*
 * Waits for the browser redirect that ends a Grok sign-in and turns the first deciding request
 * into a code or an error. The waiter races an accept loop against a time-limited receive on a
 * channel. The loop hands accepted sockets to detached tasks, which check the peer, read one
 * request head, write the answer and then send an outcome, if there is one, into the channel.
 * Judging a request is done by plain functions over strings, without I/O. Connection tasks hold
 * their own copies of the sender, so the channel can outlive the loop.
 */
#include "runner/src/state/provider_auth/grok_callback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/src/base/async/deadline.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/http/query_values.hpp"
#include "base/src/text/ascii_case.hpp"
#include "agent/src/providers/signin/callback_answer.hpp"
#include "runner/src/state/sign_ins/callback_checks.hpp"

namespace zelto::provider_auth {
namespace {

namespace asio = boost::asio;

// The carriage return is trimmed at the end because header lines are cut at the line feed, which
// leaves it on the value.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string not_found() { return agent::build_callback_response(agent::kStatusNotFound, agent::kNotFoundPage); }

// Grok's reading of repeated names: the last code, state and description;
// the first "error", taken only while no error value is held.
agent::CallbackValues grok_callback_values(std::string_view target) {
  agent::CallbackValues values;
  // Held apart until the loop ends, so that a description wins over the plain error in either
  // order: "error=denied&error_description=Not+now" yields the description, not "denied".
  std::optional<std::string> description;
  for (auto& [name, value] : http::parse_query(http::split_target_query(target))) {
    if (name == "code") {
      values.code = std::move(value);
    } else if (name == "state") {
      values.state = std::move(value);
    } else if (name == "error_description") {
      description = std::move(value);
    } else if (name == "error" && !values.error) {
      values.error = std::move(value);
    }
  }
  if (description) values.error = std::move(description);
  return values;
}

}  // namespace

std::optional<CallbackRequest> parse_callback_request(std::string_view request) {
  auto line = parse_request_line(request);
  if (!line) return std::nullopt;
  CallbackRequest parsed{std::move(line->method), std::move(line->target), std::nullopt, std::nullopt};
  std::string_view headers = header_block(request);
  while (!headers.empty()) {
    const std::size_t end = headers.find('\n');
    const std::string_view header = headers.substr(0, end);
    // A last line without a line feed gives npos: substr above then took the whole rest, and the
    // empty view set here ends the loop.
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 1);
    const std::size_t colon = header.find(':');
    // Lines without a colon, such as a blank one, are passed over instead of failing the request.
    if (colon == std::string_view::npos) continue;
    const std::string name = text::ascii_lowered(trim_blanks(header.substr(0, colon)));
    const std::string_view value = trim_blanks(header.substr(colon + 1));
    if (name == "origin") parsed.origin = std::string(value);
    if (name == "access-control-request-method") parsed.access_control_request_method = std::string(value);
  }
  return parsed;
}

// A bare prefix test would also let "/callbacks" through, hence the two forms.
bool is_grok_callback_path(std::string_view target) {
  return target == "/callback" || target.starts_with("/callback?");
}

// The length is compared first, so a long header value is not copied just to be turned down.
bool is_get_method(std::string_view method) { return method.size() == 3 && text::ascii_lowered(method) == "get"; }

// The private-network header lets a page from a public site reach a loopback address, and Vary
// keeps a cache from reusing this answer for a different origin or preflight.
std::string grok_preflight_response(std::string_view site_origin) {
  std::string text = "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: ";
  text += site_origin;
  text +=
      "\r\nAccess-Control-Allow-Methods: GET\r\nAccess-Control-Allow-Private-Network: true\r\n"
      "Vary: Origin, Access-Control-Request-Method, Access-Control-Request-Private-Network\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n";
  return text;
}

GrokCallbackAnswer answer_grok_request(std::string_view request, std::string_view expected_state,
                                       std::string_view site_origin) {
  const auto parsed = parse_callback_request(request);
  if (!parsed) return {agent::build_callback_response(agent::kStatusBadRequest, agent::kNotFoundPage), std::nullopt};
  // An empty site setting matches no Origin a browser sends.
  const bool cross_origin = parsed->origin && !site_origin.empty() && *parsed->origin == site_origin;
  if (parsed->method == "OPTIONS") {
    // Without the site's own origin, a requested GET and the callback path together, the answer is
    // the plain 404, which carries no permission for the browser.
    const bool preflight = cross_origin && parsed->access_control_request_method &&
                           is_get_method(*parsed->access_control_request_method) &&
                           is_grok_callback_path(parsed->target);
    return {preflight ? grok_preflight_response(site_origin) : not_found(), std::nullopt};
  }
  // A missing Origin passes, as in an ordinary redirect, while one that differs from the site's is
  // refused. A request without this attempt's state gets a 404 and no outcome, so a stray one
  // cannot end the wait.
  if (parsed->method != "GET" || !is_grok_callback_path(parsed->target) || (parsed->origin && !cross_origin) ||
      !sign_ins::carries_own_state(parsed->target, expected_state))
    return {not_found(), std::nullopt};

  const agent::CallbackOutcome decided = agent::decide_callback(grok_callback_values(parsed->target), expected_state);
  // The page is made readable to the account site only for its own cross-origin request; a plain
  // navigation gets no such permission.
  const std::optional<std::string_view> allowed =
      cross_origin ? std::optional<std::string_view>(site_origin) : std::nullopt;
  if (decided.is_code())
    return {agent::build_callback_response(agent::kStatusOk, agent::kGrokSuccessPage, allowed), decided.text};
  // A callback with neither a code nor an error still decides the attempt, with the fixed no-code
  // text.
  const std::string error =
      decided.kind == agent::CallbackOutcome::Kind::error ? decided.text : std::string(kGrokNoCode);
  return {agent::build_callback_response(agent::kStatusBadRequest, agent::kSignInFailedPage, allowed),
          CallbackResult(fail(error))};
}

Task<void> serve_grok_callback_connection(tcp::socket socket, Sender<CallbackResult> outcomes,
                                          GrokCallbackContext context) {
  // Checked before a byte is read; for a foreign peer the socket closes without an answer.
  if (!co_await is_own_users_browser(socket, context.owner)) co_return;
  auto request = co_await read_request_head(socket, kGrokRequestLimit, kGrokReadLimit);
  if (!request) co_return;
  GrokCallbackAnswer answer = answer_grok_request(*request, context.expected_state, context.site_origin);
  // Answering comes before reporting because the send may wait for room in the channel, and the
  // browser should not wait with it.
  co_await answer_and_close(socket, std::move(answer.response));
  if (answer.outcome) (void)co_await outcomes.send(std::move(*answer.outcome));
}

Task<void> run_grok_callback_listener(tcp::acceptor listener, Sender<CallbackResult> outcomes,
                                      GrokCallbackContext context) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto [error, socket] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    // Detached, so a slow client that uses its full 30 seconds does not hold up the next accept.
    // Sender and context are copied, since the loop needs them again.
    spawn_detached(executor, serve_grok_callback_connection(std::move(socket), outcomes, context));
  }
}

Task<CallbackResult> wait_for_grok_callback(tcp::acceptor listener, GrokCallbackContext context,
                                            Clock::Duration limit) {
  const auto executor = co_await asio::this_coro::executor;
  const Clock& clock = clock_of(executor);
  // Fixed once, so that both waits below share a single limit.
  const Clock::TimePoint deadline = clock.now() + limit;
  auto [sender, receiver] = channel<CallbackResult>(4);
  // The sender is moved into the listener and no copy is kept here; one left behind would keep the
  // channel open and hide that nobody can report any more.
  auto first = co_await race(run_grok_callback_listener(std::move(listener), std::move(sender), std::move(context)),
                             with_deadline(receiver.receive(), limit));
  // The outer optional is empty when time ran out, the inner one when the channel closed without
  // an outcome.
  std::optional<std::optional<CallbackResult>> received;
  if (first.index() == 1) {
    received = std::move(std::get<1>(first));
  } else {
    // The listener is gone; connections still being read may report.
    const Clock::TimePoint now = clock.now();
    // Just the rest of the limit is left: with 300 s and a listener that fails after 40 s, this
    // waits up to 260 s. A passed deadline gives zero, not a negative duration.
    received = co_await with_deadline(receiver.receive(), now < deadline ? deadline - now : Clock::Duration(0));
  }
  if (!received) co_return fail(std::string(agent::kSignInTimedOut));
  if (!*received) co_return fail(std::string(kGrokCallbackClosed));
  co_return std::move(**received);
}

}  // namespace zelto::provider_auth
