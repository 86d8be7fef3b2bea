/*
 * Splits a plugin sign-in between a short foreground part and a detached one. run_plugin_sign_in
 * binds the callback listener first, because its redirect URI goes into the request to the Runner,
 * and returns the reply once the page has been opened. What the rest needs moves into a
 * WaitingSignIn owned by complete_plugin_sign_in. That task races the callback against the
 * cancellation token, broadcasts the end of the wait, and then sends a finish or a cancel request,
 * or nothing when the wait itself failed.
 */
#include "runner/src/plugins/sign_in/remote_sign_in.hpp"

#include <boost/asio/this_coro.hpp>
#include <optional>
#include <utility>
#include <variant>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/plugins/sign_in/callback_listener.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/sign_ins/callback_checks.hpp"
#include "runner/src/state/sign_ins/sign_in_handles.hpp"

namespace zelto::sign_in {
namespace {

// Nothing for a reply that is not an object, lacks the key or holds another type there, so a
// caller needs one check for all three.
std::optional<std::string> text_at(const json::Value& reply, std::string_view key) {
  const json::Value* member = reply.is_object() ? reply.find(key) : nullptr;
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

// Everything the detached task uses after run_plugin_sign_in has returned. It owns its strings and
// shares the app and the request sender, so nothing here depends on the caller's frame.
struct WaitingSignIn {
  std::shared_ptr<app::App> app;
  std::shared_ptr<requests::RunnerRequests> runners;
  CallbackListener listener;
  std::string plugin_name;
  std::string state;
  std::string runner_id;
  std::string plugin_id;
  std::string sign_in_id;
  CancellationToken token;
  // False when the page did not open; the task then skips the wait and goes straight to
  // withdrawing the sign-in.
  bool opened = false;
};

struct Cancelled {};
// A callback URL, a wait's failure (nothing is sent then), or cancelled.
using WaitOutcome = std::variant<Result<std::string>, Cancelled>;

// Takes the wait by reference, which holds because complete_plugin_sign_in owns it and awaits this
// call. The listener is moved out on the way, so this can run once per sign-in.
Task<WaitOutcome> wait_or_cancel(WaitingSignIn& waiting) {
  if (!waiting.opened) co_return Cancelled{};
  Task<Result<std::string>> callback =
      wait_for_sign_in_callback(std::move(waiting.listener), waiting.plugin_name, waiting.state, kBrowserWaitLimit);
  Task<void> cancelled = waiting.token.cancelled();
  auto first = co_await race(std::move(callback), std::move(cancelled));
  // The index follows the order of the arguments to race: 0 is the callback's result, 1 the
  // cancellation.
  if (first.index() == 1) co_return Cancelled{};
  co_return std::move(std::get<0>(first));
}

Task<void> complete_plugin_sign_in(WaitingSignIn waiting) {
  WaitOutcome outcome = co_await wait_or_cancel(waiting);
  // Sent for every outcome, a failed wait included, and ahead of the request below, which may take
  // up to 20 seconds.
  roster::broadcast_event(*waiting.app, roster::PluginAuthDoneEvent{{waiting.plugin_id, waiting.sign_in_id}});

  std::string verb;
  json::Object body{{"plugin_id", waiting.plugin_id}, {"sign_in", waiting.sign_in_id}};
  if (std::holds_alternative<Cancelled>(outcome)) {
    verb = std::string(cancel_sign_in_verb);
  } else {
    Result<std::string>& url = std::get<0>(outcome);
    // A time-out or a closed callback leaves the Runner's pending sign-in
    // to its own expiry.
    if (!url) co_return;
    verb = std::string(finish_sign_in_verb);
    body.set("url", std::move(*url));
  }
  Task<Result<json::Value>> sent = waiting.runners->request_runner_with_timeout(
      *waiting.app, waiting.runner_id, std::move(verb), json::Value(std::move(body)), kEndRequestLimit);
  const Result<json::Value> answer = co_await std::move(sent);
  if (!answer) {
    log::warn(sign_in_log_target, "finishing a sign-in on its Runner",
              {{"error", answer.error().message()}, {"plugin", waiting.plugin_id}});
  }
}

}  // namespace

Task<Result<json::Value>> run_plugin_sign_in(std::shared_ptr<app::App> app,
                                             std::shared_ptr<requests::RunnerRequests> runners,
                                             std::shared_ptr<SignInPageOpener> opener, RemoteSignIn sign_in) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto listened = listen_for_sign_in_callback(executor);
  if (!listened) co_return std::move(listened).error();
  CallbackListener listener = std::move(*listened);
  listener.owner = opener->browser_owner();
  sign_in.params.set("redirect_uri", callback_redirect_uri(listener));

  // Only the verb and the params are moved out of sign_in here; its ids and the plugin's name are
  // still needed for the waiting task.
  Task<Result<json::Value>> asked = runners->request_runner_with_timeout(
      *app, sign_in.runner_id, std::move(sign_in.verb), json::Value(std::move(sign_in.params)), kFirstAnswerLimit);
  ZELTO_CO_TRY(json::Value reply, co_await std::move(asked));

  std::optional<std::string> url = text_at(reply, "url");
  std::optional<std::string> sign_in_id = text_at(reply, "sign_in");
  // The Runner signed in some other way, or only says why not: the
  // listener closes here.
  if (!url || !sign_in_id) co_return reply;
  // Without a state of its own no return could be told from a forged one.
  std::optional<std::string> state = sign_ins::query_state(*url);
  if (!state || state->empty()) co_return fail(std::string(kPageWithoutStateText));

  // Taken before the page opens, because opening suspends this coroutine and the token must exist
  // by then.
  CancellationToken token = sign_ins::begin_plugin_sign_in(*app, *sign_in_id);
  Task<Status> opening = opener->open(app, std::move(*url));
  const Status opened = co_await std::move(opening);
  // Positional: the five strings in the middle share one type, so a swapped pair would still
  // compile. Keep them in the order WaitingSignIn declares.
  WaitingSignIn waiting{app,
                        std::move(runners),
                        std::move(listener),
                        std::move(sign_in.plugin_name),
                        std::move(*state),
                        std::move(sign_in.runner_id),
                        std::move(sign_in.plugin_id),
                        std::move(*sign_in_id),
                        std::move(token),
                        opened.ok()};
  // Started even when the page did not open, since this task is what sends the cancel request; the
  // caller gets the error right after.
  spawn_detached(executor, complete_plugin_sign_in(std::move(waiting)));
  if (!opened) co_return opened.error();
  co_return reply;
}

}  // namespace zelto::sign_in
