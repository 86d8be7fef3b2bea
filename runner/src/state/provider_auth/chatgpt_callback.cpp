/*
 * Waits on a loopback port for the browser's redirect and turns it into an authorization code or
 * an error. Each accepted connection passes the owner check, then a bounded read, then a decision
 * on its request; one that fails a step or decides nothing leaves the loop waiting for the next.
 * The outermost function owns the listener and puts a time limit on the whole wait.
 */
#include "runner/src/state/provider_auth/chatgpt_callback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/src/base/async/deadline.hpp"
#include "base/src/http/query_values.hpp"
#include "agent/src/providers/signin/callback_answer.hpp"
#include "runner/src/state/sign_ins/callback_checks.hpp"

namespace zelto::provider_auth {
namespace {

namespace asio = boost::asio;

// ChatGPT's reading of repeated names: the last of each wins.
agent::CallbackValues chatgpt_callback_values(std::string_view target) {
  // Later pairs overwrite earlier ones, so "state=a&state=b" yields "b".
  agent::CallbackValues values;
  for (auto& [name, value] : http::parse_query(http::split_target_query(target))) {
    if (name == "code") values.code = std::move(value);
    if (name == "state") values.state = std::move(value);
    if (name == "error") values.error = std::move(value);
  }
  return values;
}

}  // namespace

ChatGptCallbackAnswer answer_chatgpt_request(std::string_view request, std::string_view expected_state) {
  const auto line = parse_request_line(request);
  // The state is checked before the callback's code or error is looked at, so a request with a
  // foreign state cannot end the attempt, not even with an error.
  if (!line || !line->target.starts_with("/auth/callback") || !sign_ins::carries_own_state(line->target, expected_state))
    return {std::string(kChatGptNotFound), std::nullopt};
  const agent::CallbackOutcome decided = agent::decide_callback(chatgpt_callback_values(line->target), expected_state);
  if (decided.is_code())
    return {agent::build_callback_response(agent::kStatusOk, agent::kChatGptSuccessPage), decided.text};
  std::string failed = agent::build_callback_response(agent::kStatusBadRequest, agent::kSignInFailedPage);
  // An undecided callback gets the failure page but no outcome, so the serving loop goes on and a
  // later redirect can still succeed.
  if (decided.kind == agent::CallbackOutcome::Kind::undecided) return {std::move(failed), std::nullopt};
  return {std::move(failed), Result<std::string>(fail(decided.text))};
}

Task<Result<std::string>> serve_chatgpt_callback(tcp::acceptor& listener, std::string expected_state,
                                                 BrowserOwner owner) {
  for (;;) {
    auto [error, socket] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) co_return fail(error.message());
    // Leaving the iteration destroys the socket, which closes the connection without an answer.
    if (!co_await is_own_users_browser(socket, owner)) continue;
    auto request = co_await read_request_head(socket, kChatGptRequestLimit, kChatGptReadLimit);
    if (!request) continue;
    ChatGptCallbackAnswer answer = answer_chatgpt_request(*request, expected_state);
    // The answer is written before the outcome is returned, because returning ends the serving and
    // with it the sign-in's wait.
    co_await answer_and_close(socket, std::move(answer.response));
    if (answer.outcome) co_return std::move(*answer.outcome);
  }
}

Task<Result<std::string>> wait_for_chatgpt_callback(std::string expected_state, std::uint16_t port,
                                                    Clock::Duration limit, BrowserOwner owner) {
  const auto executor = co_await asio::this_coro::executor;
  auto listener = listen_on_loopback(executor, port);
  if (!listener.ok())
    co_return fail("Cannot listen on port " + std::to_string(port) + ": " + listener.error().message());
  // `*listener` is passed by reference and lives in this coroutine's frame, which stays alive
  // until the await is done.
  auto served = co_await with_deadline(serve_chatgpt_callback(*listener, std::move(expected_state), std::move(owner)), limit);
  // An empty `served` means the time ran out; a failure from accept or from the callback arrives
  // inside it and is passed on unchanged.
  if (!served) co_return fail(std::string(agent::kSignInTimedOut));
  co_return std::move(*served);
}

}  // namespace zelto::provider_auth
