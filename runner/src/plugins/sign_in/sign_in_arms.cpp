/*
 * Answers the plugin requests for sign-ins and permission cards. connect_plugin and
 * answer_permission both begin a sign-in through start_sign_in, the first without a card and the
 * second with the card that was answered. When the start yields a sign-in id and a page URL, the
 * asking side gets them in the reply and later comes back with that id, through
 * finish_remote_sign_in or cancel_remote_sign_in. Work that writes cards or reads a transcript
 * here goes through run_blocking.
 */
#include "runner/src/plugins/sign_in/sign_in_arms.hpp"

#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "runner/src/plugins/installed/plugin_changes.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_requests.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/plugins/mcp/browser_sign_in.hpp"
#include "runner/src/plugins/mcp_tools/pending_sign_ins.hpp"
#include "runner/src/plugins/mcp_tools/server_sign_in_start.hpp"
#include "runner/src/plugins/mcp_tools/sign_in_cards.hpp"
#include "runner/src/plugins/sign_in/sign_in_callback.hpp"
#include "runner/src/state/jobs/permission_answers.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"

namespace zelto::sign_in {
namespace {

using Outcome = Result<json::Value>;

constexpr std::string_view missing_message_id_text = "missing message_id";
constexpr std::string_view missing_chat_id_text = "missing chat_id";
constexpr std::string_view nothing_to_sign_in_text = "Nothing to sign in to";

// A value of the wrong type counts as missing: {"sign_in": 5} leads to the same "missing sign_in"
// failure as leaving the key out.
std::optional<std::string> text_member(const json::Value& params, std::string_view key) {
  const json::Value* member = params.is_object() ? params.find(key) : nullptr;
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

// Keeps the key in the reply with a null value, so the reply's shape is the same whether or not
// there is a text.
json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// The first server in name order that signs in with OAuth: "Unknown
// plugin", or "{name} has nothing to sign in to.".
Result<std::string> connect_server(app::App& app, const std::string& plugin_id) {
  // The name is copied out while the lock is held, because the installed entry it is read from
  // belongs to the locked state. The server lookup below runs after the lock has been released.
  const std::optional<std::string> name = installed::with_plugin_lock(app, [&](installed::PluginState& state) -> std::optional<std::string> {
    const plugins::Installed* installed = installed::find_installed_plugin(state.installed, plugin_id);
    if (installed == nullptr) return std::nullopt;
    return installed->manifest.name;
  });
  if (!name) return fail(std::string(installed::unknown_plugin_text));
  std::optional<std::string> server = mcp_tools::find_sign_in_server(app, plugin_id);
  if (!server) return fail(mcp_tools::nothing_to_sign_in_text(*name));
  return std::move(*server);
}

// The shared way into a sign-in for both callers. Without a callback the sign-in runs on this
// Runner; with one, the browser's return goes to the address it names.
Task<Result<mcp::SignInStart>> start_sign_in(std::shared_ptr<app::App> app, std::string plugin_id, std::string server,
                                             std::optional<mcp::SignInCard> card,
                                             std::optional<mcp::SignInCallback> callback) {
  Task<Result<mcp::SignInStart>> started = mcp_tools::start_server_sign_in(std::move(app), std::move(plugin_id),
                                                                     std::move(server), std::move(card),
                                                                     std::move(callback));
  co_return co_await std::move(started);
}

}  // namespace

Task<Outcome> connect_plugin(std::shared_ptr<app::App> app, json::Value params, std::optional<std::string> asker) {
  ZELTO_CO_TRY(std::string plugin_id, installed::require_plugin_id(params));
  // Naming a server is optional. When the request names none, connect_server picks one, and its
  // failure texts become the reply.
  std::optional<std::string> server = text_member(params, "server");
  if (!server) {
    ZELTO_CO_TRY(std::string first, connect_server(*app, plugin_id));
    server = std::move(first);
  }
  // Nothing here is no error: a missing or refused redirect URI just means that the sign-in runs
  // on this Runner.
  std::optional<mcp::SignInCallback> callback = read_sign_in_callback(params, asker, *app);
  Task<Result<mcp::SignInStart>> starting =
      start_sign_in(app, std::move(plugin_id), std::move(*server), std::nullopt, std::move(callback));
  ZELTO_CO_TRY(mcp::SignInStart started, co_await std::move(starting));
  // A sign-in that runs here tells its outcome through the plugin's status
  // and cards; nobody waits for it.
  started.done.reset();
  co_return json::Object{{"message", json::Value(std::move(started.message))},
                         {"sign_in", text_or_null(started.sign_in_id)},
                         {"url", text_or_null(started.authorization_url)}};
}

// All three params are checked before the pending sign-in is taken, so a malformed request leaves
// it in place for a correct one.
Task<Outcome> finish_remote_sign_in(std::shared_ptr<app::App> app, json::Value params,
                                    std::optional<std::string> /*asker*/) {
  const std::optional<std::string> sign_in_id = text_member(params, "sign_in");
  if (!sign_in_id) co_return fail(std::string(missing_sign_in_text));
  ZELTO_CO_TRY(std::string plugin_id, installed::require_plugin_id(params));
  std::optional<std::string> url = text_member(params, "url");
  if (!url) co_return fail(std::string(missing_url_text));

  // Ownership comes here with the pointer, so the authorization can be moved into the exchange
  // while the names and the card stay readable for the recording.
  std::unique_ptr<mcp::PendingServerSignIn> pending = mcp_tools::take_pending_sign_in(plugin_host::mcp_host(*app), plugin_id, *sign_in_id);
  if (!pending) co_return fail(std::string(sign_in_over_text));
  const double now = app->clock.wall_seconds();
  Task<Result<json::Value>> exchanging = mcp::complete_authorization_code(std::move(pending->authorization),
                                                                          std::move(*url), pending->display_name, now);
  Result<json::Value> outcome = co_await std::move(exchanging);
  // The outcome is moved into the recording below, so its error text has to be copied first for
  // the reply.
  std::optional<std::string> failure;
  if (!outcome) failure = outcome.error().message();
  // Tokens, cards and status are written whatever the outcome.
  Task<void> recording = mcp_tools::finish_server_sign_in(app, std::move(plugin_id), pending->server, pending->display_name,
                                                    pending->card, std::move(outcome));
  co_await std::move(recording);
  // The failure is returned only after it has been recorded, so the plugin's status and cards do
  // not depend on the asker receiving this reply.
  if (failure) co_return fail(std::move(*failure));
  co_return json::Object{{"signed_in", json::Value(true)}};
}

Task<Outcome> cancel_remote_sign_in(std::shared_ptr<app::App> app, json::Value params,
                                    std::optional<std::string> /*asker*/) {
  ZELTO_CO_TRY(std::string plugin_id, installed::require_plugin_id(params));
  const std::optional<std::string> sign_in_id = text_member(params, "sign_in");
  if (!sign_in_id) co_return fail(std::string(missing_sign_in_text));
  // Captures by reference, which holds because this coroutine keeps its locals until run_blocking
  // has finished.
  auto cancel = [&] { mcp_tools::cancel_server_sign_in(*app, plugin_id, *sign_in_id); };
  co_await run_blocking(std::move(cancel));
  co_return json::Value();
}

// Tries a permission request that is still waiting first, and falls back to a sign-in card stored
// in a chat. Denying or finding the plugin ready only updates the card; otherwise a sign-in starts
// with the card attached. A message that is not a pending sign-in card gives {answered: false},
// which is a normal reply and not a failure.
Task<Outcome> answer_permission(std::shared_ptr<app::App> app, json::Value params, std::optional<std::string> asker) {
  const std::optional<std::string> message_id = text_member(params, "message_id");
  if (!message_id) co_return fail(std::string(missing_message_id_text));
  const std::optional<std::string> word = text_member(params, "decision");
  // A missing decision and an unknown word both end as no decision, and so share one failure text.
  const std::optional<jobs::PermissionOutcome> decision =
      word ? jobs::permission_outcome_of_word(*word) : std::nullopt;
  if (!decision) co_return fail(std::string(jobs::decision_words_text));
  // Checked before chat_id is required: a request answered here succeeds without one, and only the
  // card path reports it as missing.
  if (jobs::answer_permission_request(*app, *message_id, *decision)) co_return json::Object{{"answered", true}};
  const std::optional<std::string> chat_id = text_member(params, "chat_id");
  if (!chat_id) co_return fail(std::string(missing_chat_id_text));
  std::optional<mcp::SignInCallback> callback = read_sign_in_callback(params, asker, *app);

  const json::Value unanswered = json::Object{{"answered", false}};
  auto read = [&] { return roster::read_transcript_message(*app, *chat_id, *message_id); };
  const std::optional<chat::Message> message = co_await run_blocking(std::move(read));
  if (!message) co_return unanswered;
  // The pending check keeps a settled card settled. Allowing a card that was already denied, for
  // example, returns {answered: false} and starts nothing.
  const auto* card = std::get_if<chat::PermissionBody>(&message->body);
  if (card == nullptr || card->tool != chat::sign_in_tool || card->decision != chat::card_decision::pending)
    co_return unanswered;
  const json::Value answered = json::Object{{"answered", true}};

  if (*decision == jobs::PermissionOutcome::deny) {
    // The card is addressed by the ids in the stored message, not by those in the params.
    auto deny = [&] {
      mcp_tools::update_sign_in_card(*app, message->chat_id, message->id, chat::card_decision::denied, std::nullopt);
    };
    co_await run_blocking(std::move(deny));
    co_return answered;
  }
  // Allowing once or always is the same for a sign-in card.
  if (mcp_tools::is_plugin_ready(*app, card->plugin_id)) {
    // No page is needed when the plugin is already usable, so the card is settled as connected and
    // the reply carries no url or sign_in.
    auto connected = [&] {
      mcp_tools::update_sign_in_card(*app, message->chat_id, message->id, chat::card_decision::connected,
                               chat::sign_in_connected_summary(card->plugin_name));
    };
    co_await run_blocking(std::move(connected));
    co_return answered;
  }
  // Looked up now because the card names only the plugin. If no server is found, the card stays
  // pending and the request fails.
  std::optional<std::string> server = mcp_tools::find_sign_in_server(*app, card->plugin_id);
  if (!server) co_return fail(std::string(nothing_to_sign_in_text));
  // Travels with the sign-in, so that its later outcome can be written to this same card.
  mcp::SignInCard where{message->chat_id, message->id};
  Task<Result<mcp::SignInStart>> starting =
      start_sign_in(app, card->plugin_id, std::move(*server), std::move(where), std::move(callback));
  ZELTO_CO_TRY(mcp::SignInStart started, co_await std::move(starting));
  // As in connect_plugin, the reply does not wait for the outcome; dropping the receiver gives up
  // the report, not the sign-in.
  started.done.reset();
  co_return json::Object{{"answered", json::Value(true)},
                         {"sign_in", text_or_null(started.sign_in_id)},
                         {"url", text_or_null(started.authorization_url)}};
}

}  // namespace zelto::sign_in
