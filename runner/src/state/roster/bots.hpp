// The roster's bots and auto-review settings: adding, changing, looking up
// and deleting bots (with what a deleted bot takes along).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/roster/roster_state.hpp"

namespace zelto::app {
class App;
}

namespace zelto::roster {

inline constexpr std::string_view unknown_runner_text = "Unknown Runner";
inline constexpr std::string_view bot_id_exists_text = "Bot id already exists";
inline constexpr std::string_view unknown_bot_text = "Unknown bot";
inline constexpr std::string_view forgetting_bot_values_text = "forgetting a deleted bot's script values";

// A copy of the first bot with that id.
std::optional<roster::Bot> find_bot(app::App& app, std::string_view bot_id);

// The bot, when this Device is its Runner: "Unknown bot", else "{bot} runs
// on {Runner}, not here." with the roster's name of its Runner ("another
// Runner" for one the roster lacks). A Device without a machine record
// runs no bot.
Result<roster::Bot> bot_on_this_runner(app::App& app, std::string_view bot_id);

// Adds the bot ("bot-" and 8 hex digits when it has no id) for a Device
// that runs windows, macos or linux, and gives it its direct chat. The
// roster change is committed, also when that chat existed already.
Result<std::pair<roster::Bot, chat::Chat>> add_bot(app::App& app, roster::Bot bot,
                                                   std::optional<std::string> direct_chat_id = std::nullopt);

// The avatar part of bots.update.
struct KeepAvatar {};
struct RemoveAvatar {};
using AvatarChange = std::variant<KeepAvatar, RemoveAvatar, chat::Attachment>;

// bots.update: the request's parameters, each applied only when present.
Result<roster::Bot> update_bot(app::App& app, std::string_view bot_id, const AvatarChange& avatar,
                               const json::Object& params);

// A model choice: provider, model and thinking level set together.
struct ModelChoice {
  std::string provider;
  std::optional<std::string> model;
  std::optional<std::string> thinking;
};
// What the edit_bot tool changes.
struct BotPatch {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<ModelChoice> model;
  std::optional<std::string> workdir;
};
Result<roster::Bot> apply_bot_patch(app::App& app, std::string_view bot_id, const BotPatch& patch);

// Removes the bot, its routines, its direct chat and the groups it leaves
// without bots; cancels their turns, forgets the bot's script values, stops
// their command runs and commits.
Status delete_bot(app::App& app, std::string_view bot_id);

// Deletes files/{id} (ignoring failures; an unsafe id touches no file) and
// queues the relay blob's deletion. Called under the state lock.
void discard_avatar_file(app::App& app, RosterState& state, std::string_view attachment_id);

roster::AutoReview auto_review_settings(app::App& app);
Status set_auto_review(app::App& app, roster::AutoReview settings);

// The member's text when it is a non-empty JSON string.
std::optional<std::string> optional_string_param(const json::Object& params, std::string_view key);

}  // namespace zelto::roster
