/*
 * Follows a server sign-in from registration to its end. Registering stores an entry under a fresh
 * id and starts a timer, and the timer and a cancel both have to take that entry out by id before
 * they act, so a sign-in that is already over or replaced is left alone. Outcomes meet in
 * finish_server_sign_in, which either saves the tokens and then renews what depends on them, or
 * records the failure. CardSignInOperations passes the sign-in task's calls on to these same
 * functions, and open_in_browser checks an address before it is opened or fetched.
 */
#include "runner/src/plugins/mcp_tools/pending_sign_ins.hpp"

#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "base/src/base/uuid.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/net/loopback_host.hpp"
#include "base/src/process/open_in_browser.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/installed/token_fields.hpp"
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"
#include "runner/src/plugins/mcp/mcp_json_servers_start.hpp"
#include "runner/src/plugins/mcp/pending_sign_in_map.hpp"
#include "runner/src/plugins/mcp/saved_catalogs.hpp"
#include "runner/src/plugins/mcp/stderr_tail.hpp"
#include "runner/src/plugins/mcp_tools/sign_in_cards.hpp"
#include "runner/src/plugins/sign_in/server_sign_in_task.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/identity/runner_name.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"

namespace zelto::mcp_tools {
namespace {

// Read through .data() below, which needs a terminating zero: the view must stay on a whole string
// literal.
constexpr std::string_view no_browser_variable = "ZELTO_OAUTH_NO_BROWSER";
constexpr std::chrono::seconds sign_in_page_fetch_limit{60};

// A card whose sign-in was replaced or cancelled waits for the user again.
void return_card_to_pending(app::App& app, const mcp::PendingServerSignIn& entry) {
  // A sign-in started without a card has nothing to put back.
  if (!entry.card) return;
  update_card_if_allowed(app, entry.card->chat_id, entry.card->message_id, chat::card_decision::pending,
                         chat::sign_in_pending_summary(entry.display_name, identity::get_runner_name(app)));
}

// Nothing stops this timer when its sign-in ends early. It sleeps out the full limit and then asks
// for the entry by id: if the sign-in was cancelled, finished or replaced meanwhile, the id no
// longer matches and it ends without effect. Otherwise it owns the entry and ends it as a failure.
Task<void> time_out_sign_in(std::shared_ptr<app::App> app, std::string plugin_id, std::string sign_in_id) {
  co_await app->clock.sleep_until(app->clock.now() + browser_sign_in_limit);
  std::unique_ptr<mcp::PendingServerSignIn> entry = take_pending_sign_in(plugin_host::mcp_host(*app), plugin_id, sign_in_id);
  if (!entry) co_return;
  Result<json::Value> outcome = fail(std::string(timed_out_waiting_text));
  Task<void> finishing =
      finish_server_sign_in(app, plugin_id, entry->server, entry->display_name, entry->card, std::move(outcome));
  co_await std::move(finishing);
}

// The saved form: the token answer without its blank optional members.
// Objects keep their members in name order by themselves.
json::Value saved_sign_in_value(json::Value value) {
  // Anything but an object is saved as it came. For an object, find gives a pointer into the
  // value, so the cleaned tokens replace the old ones in place.
  if (!value.is_object()) return value;
  if (json::Value* tokens = value.as_object().find("tokens")) *tokens = installed::drop_empty_token_fields(*tokens);
  return value;
}

// Shared by a failed sign-in and a failed save. The failure reaches the card in both cases, but
// becomes the plugin's status only while the plugin is not ready, so a failed new attempt does not
// put an error over a plugin that still works.
void finish_with_failure(app::App& app, std::string_view plugin_id, const std::optional<mcp::SignInCard>& card,
                         const std::string& failure) {
  if (!is_plugin_ready(app, plugin_id))
    installed::set_plugin_status_override(app, plugin_id, installed::StatusOverride{"error", failure});
  if (card)
    update_card_if_allowed(app, card->chat_id, card->message_id, chat::card_decision::failed,
                           chat::sign_in_failed_summary(failure));
}

// http(s) with a head that splits cleanly: https anywhere, http only to
// this machine. Everything else (file:, javascript:, an option-like "-x")
// is never handed to the opener or fetched.
bool may_open(std::string_view url) {
  // An address that cannot be split is refused before its scheme is looked at. With http the host
  // decides: a loopback host passes, any other host does not.
  std::optional<net::UrlHead> head = net::split_url_head(url);
  if (!head) return false;
  if (head->scheme == "https") return true;
  return head->scheme == "http" && net::is_loopback_host(head->authority.host);
}

// Runs detached, so it takes the client and the address by value: the caller's frame may be gone
// before the answer arrives.
Task<void> fetch_sign_in_page(std::shared_ptr<http::HttpClient> client, std::string url) {
  http::HttpRequest request;
  request.url = std::move(url);
  request.timeout = sign_in_page_fetch_limit;
  // No one cancels this token, which leaves the 60-second request limit as the bound on the fetch.
  CancellationToken never;
  auto sending = client->send(std::move(request), std::move(never));
  auto answer = co_await std::move(sending);
  // The caller has already been told that opening succeeded, so a failure can only be logged.
  if (!answer.ok()) log::warn(mcp::kMcpLogTarget, fetching_sign_in_page_text, {{"error", answer.error()}});
}

}  // namespace

// The new entry is in place before its timer starts, and the entry it pushed out comes back to be
// dealt with here. The timer of that older sign-in keeps running, but holds the old id and so
// cannot take the new entry.
std::string register_pending_sign_in(std::shared_ptr<app::App> app, const boost::asio::any_io_executor& executor,
                                     std::string plugin_id, std::unique_ptr<mcp::PendingServerSignIn> entry) {
  std::string sign_in_id = random_uuid();
  std::unique_ptr<mcp::PendingServerSignIn> replaced =
      plugin_host::mcp_host(*app).pending_sign_ins().put(plugin_id, sign_in_id, std::move(entry));
  if (replaced) return_card_to_pending(*app, *replaced);
  replaced.reset();
  spawn_detached(executor, time_out_sign_in(app, std::move(plugin_id), sign_in_id));
  return sign_in_id;
}

std::unique_ptr<mcp::PendingServerSignIn> take_pending_sign_in(plugin_host::McpHost& host, std::string_view plugin_id,
                                                          std::string_view sign_in_id) {
  return host.pending_sign_ins().take(plugin_id, sign_in_id);
}

// Taking the entry comes first: a late cancel, for an id that was replaced or has ended, gets null
// and must not clear the status or card of the sign-in now pending.
void cancel_server_sign_in(app::App& app, std::string_view plugin_id, std::string_view sign_in_id) {
  std::unique_ptr<mcp::PendingServerSignIn> entry = take_pending_sign_in(plugin_host::mcp_host(app), plugin_id, sign_in_id);
  if (!entry) return;
  installed::set_plugin_status_override(app, plugin_id, std::nullopt);
  return_card_to_pending(app, *entry);
}

void finish_server_sign_in(const std::shared_ptr<app::App>& app, const boost::asio::any_io_executor& executor,
                           std::string_view plugin_id, std::string_view server, std::string_view plugin_name,
                           const std::optional<mcp::SignInCard>& card, Result<json::Value> outcome) {
  if (!outcome.ok()) {
    finish_with_failure(*app, plugin_id, card, outcome.error().message());
    return;
  }
  // The steps from here depend on their order. Tokens are saved before the old connections are
  // dropped, so that later connections find the new ones, and the status override is cleared
  // before the catalog is asked for, since that only happens for a ready plugin. A failed save
  // ends like a failed sign-in and leaves the connections alone.
  Status saved = installed::save_server_sign_in(*app, plugin_id, server, saved_sign_in_value(std::move(*outcome)));
  if (!saved.ok()) {
    finish_with_failure(*app, plugin_id, card, saved.error().message());
    return;
  }
  plugin_host::mcp_host(*app).invalidate_plugin_connections(plugin_id);
  installed::set_plugin_status_override(*app, plugin_id, std::nullopt);
  ensure_plugin_catalog(app, executor, plugin_id);
  if (card)
    update_sign_in_card(*app, card->chat_id, card->message_id, chat::card_decision::connected,
                        chat::sign_in_connected_summary(plugin_name));
  // Runs with or without a card of its own, so the plugin's other sign-in cards stop asking too.
  mark_sign_in_cards_connected(*app, plugin_id, plugin_name);
}

Task<void> finish_server_sign_in(std::shared_ptr<app::App> app, std::string plugin_id, std::string server,
                                 std::string plugin_name, std::optional<mcp::SignInCard> card, Result<json::Value> outcome) {
  const auto executor = co_await boost::asio::this_coro::executor;
  // The work runs on the blocking pool, which is why the executor is fetched beforehand: the
  // catalog fetch is spawned on it. Capturing by reference holds because this coroutine's frame
  // stays alive, suspended, until the lambda is done.
  co_await run_blocking([&] { finish_server_sign_in(app, executor, plugin_id, server, plugin_name, card, std::move(outcome)); });
}

void ensure_plugin_catalog(const std::shared_ptr<app::App>& app, const boost::asio::any_io_executor& executor,
                           std::string_view plugin_id) {
  mcp::ensure_catalog_in_background(app, executor, plugin_id);
}

Task<Status> open_in_browser(std::shared_ptr<app::App> app, std::string url) {
  // Checked ahead of both ways out, so the background fetch obeys the same rule as the browser.
  if (!may_open(url)) co_return fail(std::string(process::kCannotOpenBrowser) + std::string(browser_url_refused_text));
  // Any other value, such as "0" or "true", still opens the browser.
  if (app->variable(no_browser_variable.data()) == std::optional<std::string>("1")) {
    const auto executor = co_await boost::asio::this_coro::executor;
    spawn_detached(executor, fetch_sign_in_page(app->http_client, std::move(url)));
    // Success here means only that the fetch was started.
    co_return ok_status();
  }
  // The lambda owns the address because it runs on another thread.
  auto open = [url = std::move(url)] { return process::open_url_in_browser(url); };
  Task<Status> opening = run_blocking(std::move(open));
  co_return co_await std::move(opening);
}

void CardSignInOperations::update_sign_in_card(app::App& app, const mcp::SignInCard& card, const mcp::SignInCardUpdate& update) {
  // The namespace qualifier is needed here and in the next two methods: the bare name would find
  // the member itself.
  mcp_tools::update_sign_in_card(app, card.chat_id, card.message_id, update.decision, update.text, update.link, update.code);
}

Result<std::string> CardSignInOperations::register_pending_sign_in(app::App&, std::string plugin,
                                                                   std::unique_ptr<mcp::PendingServerSignIn> pending) {
  // The app argument is ignored in favour of app_, since the timer needs shared ownership and the
  // parameter is only a reference.
  return mcp_tools::register_pending_sign_in(app_, executor_, std::move(plugin), std::move(pending));
}

void CardSignInOperations::finish_server_sign_in(app::App&, std::string_view plugin, std::string_view server,
                                                 std::string_view display_name, const std::optional<mcp::SignInCard>& card,
                                                 Result<json::Value> outcome) {
  // Picks the overload that takes an executor, so saving the tokens happens on the calling thread
  // before this returns.
  mcp_tools::finish_server_sign_in(app_, executor_, plugin, server, display_name, card, std::move(outcome));
}

void CardSignInOperations::run_server_sign_in(app::App&, mcp::ServerSignInJob job,
                                              OneshotSender<std::optional<std::string>> done) {
  // The task outlives the start that made these operations: it keeps its
  // own copy.
  auto operations = std::make_shared<CardSignInOperations>(app_, executor_);
  spawn_detached(executor_, sign_in::run_server_sign_in(app_, std::move(operations),
                                                                 sign_in::browser_page_opener(),
                                                                 std::move(job), std::move(done)));
}

}  // namespace zelto::mcp_tools
