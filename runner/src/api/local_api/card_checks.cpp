/*
 * Resolves the card a request names into its message and the bot that wrote it, and tells whether
 * that bot runs on this Device. The lookups go from parameters to transcript to author to roster,
 * and the first to fail decides the error.
 */
#include "runner/src/api/local_api/card_checks.hpp"

#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::local_api {

Result<CheckedCard> check_card(app::App& app, const json::Value& params, std::string_view not_a_bot_card) {
  const std::string chat_id = ZELTO_TRY(api_params::require_string_param(params, "chat_id"));
  const std::string message_id = ZELTO_TRY(api_params::require_string_param(params, "message_id"));
  std::optional<chat::Message> card = roster::read_transcript_message(app, chat_id, message_id);
  if (!card) return fail(std::string(unknown_message_text));
  const auto* author = std::get_if<chat::BotAuthor>(&card->author);
  if (author == nullptr) return fail(std::string(not_a_bot_card));
  std::optional<roster::Bot> bot = roster::find_bot(app, author->bot_id);
  if (!bot) return fail(std::string(roster::unknown_bot_text));
  return CheckedCard{std::move(*card), std::move(*bot)};
}

bool runs_here(const app::App& app, const roster::Bot& bot) {
  const std::optional<std::string> device_id = identity::this_device_id(app);
  // Without a device id this is false, so a caller that picks a route by it treats the bot as
  // remote.
  return device_id && *device_id == bot.runner_id;
}

}  // namespace zelto::local_api
