/*
 * Gives a new identity its first bot and pins that bot's chat. create_lead_bot looks up this
 * Device's id, builds the record with lead_bot, passes it to the injected add_bot and then marks
 * the stored chat as pinned in a separate roster edit. Nothing is returned to the caller, so a
 * failure leaves the identity without the bot or with its chat unpinned.
 */
#include "runner/src/state/identity/lead_bot.hpp"

#include "base/src/base/log.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_room.hpp"

namespace zelto::identity {

roster::Bot lead_bot(std::string runner_id) {
  roster::Bot bot;
  bot.name = "Chef";
  bot.description =
      "Chief of staff. Plans the work and delegates each task to the right teammate, proposing a new one when none "
      "fits. Does hands-on work when necessary.";
  bot.symbol_name = "sparkles";
  bot.accent = "indigo";
  bot.provider = "deepseek";
  bot.runner_id = std::move(runner_id);
  return bot;
}

AddBot roster_add_bot() {
  return [](app::App& app, roster::Bot bot) -> Result<chat::Chat> {
    // The roster's add_bot returns a pair; only its second part, the chat, is passed on.
    auto added = ZELTO_TRY(roster::add_bot(app, std::move(bot)));
    return std::move(added.second);
  };
}

void create_lead_bot(app::App& app, const AddBot& add_bot) {
  std::optional<std::string> device_id = identity::this_device_id(app);
  if (!device_id) return;
  Result<chat::Chat> chat = add_bot(app, lead_bot(std::move(*device_id)));
  if (!chat.ok()) {
    log::warn(identity_log_target, creating_lead_bot_text, {{"error", chat.error().message()}});
    return;
  }
  const std::string& chat_id = chat->meta.id;
  roster::RosterEdit edit(app);
  const bool pinned = roster::room(app).state.with_lock([&](roster::RosterState& state) {
    // The returned chat is a separate value, so the pin has to be set on the roster's own entry,
    // found by id.
    for (chat::Chat& stored : state.chats) {
      if (stored.meta.id != chat_id) continue;
      stored.meta.is_pinned = true;
      return true;
    }
    return false;
  });
  // The chat may have left the roster since it was added; then nothing was changed and there is
  // nothing to commit.
  if (!pinned) return;
  // Unpinned is the worst a failed save leaves; it was logged.
  (void)edit.commit();
}

}  // namespace zelto::identity
