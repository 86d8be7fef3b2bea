/*
 * Decides when a chat shows a card asking the user to sign in to a plugin's server, and moves
 * stored cards from one decision to the next. post_connect_card looks at the plugin under the
 * plugin lock, reuses or dismisses earlier pending cards, and otherwise stores a new card and
 * pushes a notice. The update functions read a card again by chat and message id, change its body
 * and store it. Nothing is cached between calls, so the stored message is the state they share.
 * Cards are told apart by plugin and by the Runner of the bot that wrote them.
 */
#include "runner/src/plugins/mcp_tools/sign_in_cards.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/devices/push/notice_delivery.hpp"
#include "runner/src/devices/push/notice_text.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"
#include "runner/src/plugins/mcp/stderr_tail.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"

namespace zelto::mcp_tools {
namespace {

constexpr std::string_view confirmation_prefix = "Confirmation needed: ";

// A card's Runner: the runner_id of its author bot; none for a bot the
// roster does not know (or an author that is no bot).
std::optional<std::string> card_runner(app::App& app, const chat::Message& message) {
  const auto* author = std::get_if<chat::BotAuthor>(&message.author);
  if (author == nullptr) return std::nullopt;
  std::optional<roster::Bot> bot = roster::find_bot(app, author->bot_id);
  if (!bot) return std::nullopt;
  return bot->runner_id;
}

// Copies of the plugin's name and status text, so that callers can use them after the plugin lock
// is released.
struct PluginLook {
  std::string name;
  std::string state;
};

std::optional<PluginLook> look_up_plugin(app::App& app, std::string_view plugin_id) {
  return installed::with_plugin_lock(app, [&](installed::PluginState& state) -> std::optional<PluginLook> {
    const plugins::Installed* installed = installed::find_installed_plugin(state.installed, plugin_id);
    if (installed == nullptr) return std::nullopt;
    // The status is worked out while the lock is held, and only its two strings leave the
    // callback; the installed pointer must not.
    roster::PluginStatus status = installed::plugin_status(state, *installed);
    return PluginLook{std::move(status.name), std::move(status.state)};
  });
}

}  // namespace

std::string nothing_to_sign_in_text(std::string_view plugin_name) {
  return std::string(plugin_name) + " has nothing to sign in to.";
}

std::string already_signed_in_text(std::string_view plugin_name) {
  return std::string(plugin_name) + " is already signed in.";
}

std::optional<std::string> find_sign_in_server(app::App& app, std::string_view plugin_id) {
  return installed::with_plugin_lock(app, [&](installed::PluginState& state) -> std::optional<std::string> {
    const plugins::Installed* installed = installed::find_installed_plugin(state.installed, plugin_id);
    if (installed == nullptr) return std::nullopt;
    // The first match in the manifest's own order wins. A server of another kind, an http server
    // without auth, or one with another kind of auth is passed over.
    for (const auto& [name, server] : installed->manifest.servers) {
      const auto* http = std::get_if<plugins::HttpServer>(&server);
      if (http != nullptr && http->auth && std::holds_alternative<plugins::OauthSignIn>(*http->auth)) return name;
    }
    return std::nullopt;
  });
}

bool is_plugin_ready(app::App& app, std::string_view plugin_id) {
  std::optional<PluginLook> plugin = look_up_plugin(app, plugin_id);
  // A plugin that is not installed gives no look and so counts as not ready.
  return plugin && plugin->state == roster::plugin_ready;
}

void update_sign_in_card(app::App& app, std::string_view chat_id, std::string_view message_id,
                         std::string_view decision, std::optional<std::string> summary, std::optional<std::string> link,
                         std::optional<std::string> code) {
  std::optional<chat::Message> message = roster::read_transcript_message(app, chat_id, message_id);
  if (!message) return;
  if (auto* card = std::get_if<chat::PermissionBody>(&message->body)) {
    card->decision = std::string(decision);
    if (summary) card->summary = std::move(*summary);
    // Unlike the summary, the link and code are overwritten even when none was passed, so a card
    // that moves on does not keep showing the link or code of an earlier step.
    card->link = std::move(link);
    card->code = std::move(code);
  }
  (void)roster::store_message(app, *message, true);
}

void update_card_if_allowed(app::App& app, std::string_view chat_id, std::string_view message_id,
                            std::string_view decision, std::string summary) {
  std::optional<chat::Message> message = roster::read_transcript_message(app, chat_id, message_id);
  if (!message) return;
  const auto* card = std::get_if<chat::PermissionBody>(&message->body);
  // A card found at another decision, such as connected or dismissed, is left alone, so a late
  // outcome does not rewrite a card that is already settled.
  if (card == nullptr || card->decision != chat::card_decision::allowed) return;
  update_sign_in_card(app, chat_id, message_id, decision, std::move(summary));
}

void mark_sign_in_cards_connected(app::App& app, std::string_view plugin_id, std::string_view plugin_name) {
  const std::optional<std::string> this_runner = identity::this_device_id(app);
  // Passing no chat id widens the search to all chats, since one finished sign-in settles the
  // plugin's cards wherever they were posted.
  auto cards = store::list_connect_requests(app.store, std::nullopt, plugin_id);
  if (!cards.ok()) {
    log::error(mcp::kMcpLogTarget, reading_sign_in_cards_text, {{"error", cards.error()}, {"plugin", plugin_id}});
    return;
  }
  for (const store::ConnectRequest& request : *cards) {
    const chat::Message& message = request.message;
    const auto* card = std::get_if<chat::PermissionBody>(&message.body);
    if (card == nullptr || !std::holds_alternative<chat::BotAuthor>(message.author)) continue;
    // Cards of bots on other Runners are skipped: a sign-in here says nothing about the plugin on
    // another Runner.
    if (card_runner(app, message) != this_runner) continue;
    if (card->decision != chat::card_decision::pending && card->decision != chat::card_decision::allowed) continue;
    update_sign_in_card(app, message.chat_id, message.id, chat::card_decision::connected,
                        chat::sign_in_connected_summary(plugin_name));
  }
}

Task<void> push_attention_notice(std::shared_ptr<app::App> app, chat::Message message) {
  const auto* author = std::get_if<chat::BotAuthor>(&message.author);
  if (author == nullptr) co_return;
  // No text means the message has nothing for the user to attend to, so no notice goes out.
  std::optional<std::string> text = push::attention_text(message);
  if (!text) co_return;
  std::optional<chat::Chat> chat = roster::find_chat(*app, message.chat_id);
  std::optional<roster::Bot> bot = roster::find_bot(*app, author->bot_id);
  if (!chat || !bot) co_return;
  std::string notice = std::string(confirmation_prefix) + *text;
  std::optional<std::string> message_id = message.id;
  // The app pointer is given away here, so the chat and bot lookups that need it have to come
  // first.
  Task<void> sending = push::send_push_notice(std::move(app), *chat, *bot, notice, std::move(message_id));
  co_await std::move(sending);
}

Task<Result<chat::Message>> post_connect_card(std::shared_ptr<app::App> app, std::string chat_id, std::string bot_id,
                                              std::string plugin_id) {
  // The checks run from general to specific, and the later error texts need the name found here. A
  // plugin without an OAuth server is told it has nothing to sign in to even when its status is
  // ready.
  std::optional<PluginLook> plugin = look_up_plugin(*app, plugin_id);
  if (!plugin) co_return fail(mcp::not_installed_text(plugin_id));
  if (!find_sign_in_server(*app, plugin_id)) co_return fail(nothing_to_sign_in_text(plugin->name));
  if (plugin->state == roster::plugin_ready) co_return fail(already_signed_in_text(plugin->name));

  std::optional<roster::Bot> asking = roster::find_bot(*app, bot_id);
  const std::optional<std::string> runner = asking ? std::optional<std::string>(asking->runner_id) : std::nullopt;

  std::vector<store::ConnectRequest> listed;
  // A failed read is logged and not returned: the list stays empty, and the bot still gets a new
  // card. The lambda may capture by reference because this coroutine waits for it to finish.
  if (auto cards = co_await run_blocking([&] { return store::list_connect_requests(app->store, chat_id, plugin_id); });
      cards.ok()) {
    listed = std::move(*cards);
  } else {
    log::error(mcp::kMcpLogTarget, reading_sign_in_cards_text, {{"error", cards.error()}, {"chat_id", chat_id}});
  }
  std::vector<store::ConnectRequest> kept;
  for (store::ConnectRequest& request : listed) {
    const auto* card = std::get_if<chat::PermissionBody>(&request.message.body);
    // Only pending cards are candidates. An allowed card is left out of both reuse and dismissal,
    // since its sign-in may be under way.
    if (card == nullptr || card->decision != chat::card_decision::pending) continue;
    if (!std::holds_alternative<chat::BotAuthor>(request.message.author)) continue;
    if (card_runner(*app, request.message) != runner) continue;
    kept.push_back(std::move(request));
  }
  std::optional<chat::Message> reused;
  // The last entry is taken as the newest. With pending cards A, B and C, and C posted after the
  // user's last message, C is reused and A and B are dismissed; if the user has written since C,
  // all three are dismissed and a new card follows. Popping C keeps it out of the dismissal loop.
  if (!kept.empty() && kept.back().after_last_user_message) {
    reused = std::move(kept.back().message);
    kept.pop_back();
  }
  co_await run_blocking([&] {
    // Passing no summary leaves the old card's text as it was; only its decision changes and its
    // link and code are cleared.
    for (const store::ConnectRequest& old : kept)
      update_sign_in_card(*app, old.message.chat_id, old.message.id, chat::card_decision::dismissed, std::nullopt);
  });
  if (reused) co_return std::move(*reused);

  // The general wording stays when this Device's id is unknown or the roster has no entry for it.
  std::string runner_name(chat::its_runner);
  if (std::optional<std::string> device_id = identity::this_device_id(*app)) {
    if (std::optional<roster::Device> device = roster::find_device(*app, *device_id)) runner_name = device->name;
  }
  chat::PermissionBody body;
  body.plugin_id = plugin_id;
  body.plugin_name = plugin->name;
  body.tool = std::string(chat::sign_in_tool);
  body.summary = chat::sign_in_pending_summary(plugin->name, runner_name);
  body.arguments = json::Value();
  body.decision = std::string(chat::card_decision::pending);
  chat::Message message = roster::new_message(chat_id, chat::BotAuthor{bot_id}, std::move(body), app->clock);
  // The card is stored before the notice is pushed, so a failed store returns its error and no
  // notice points to a message that was not saved.
  if (Status stored = co_await run_blocking([&] { return roster::store_message(*app, message, true); }); !stored.ok()) {
    co_return fail(stored.error().message());
  }
  // The message is copied, as it is also the return value. The push is awaited, so the caller gets
  // the card after the notice has been handled.
  Task<void> pushing = push_attention_notice(app, message);
  co_await std::move(pushing);
  co_return message;
}

}  // namespace zelto::mcp_tools
