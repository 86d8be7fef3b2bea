// A bot's profile: its name and look, the Runner that runs it, the provider
// and model it uses and the folder it works in. One form serves the store's
// bots table, the synced roster and the local API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/records/chat/attachment.hpp"

namespace zelto::roster {

struct Bot {
  // Unique among the identity's bots; "bot-" and eight hexadecimal digits
  // when made here.
  std::string id;
  std::string name;
  // The owner's account of the bot's job, quoted in its system prompt.
  std::string description;
  // The icon ("sparkles") and accent colour ("indigo") shown for the bot.
  std::string symbol_name;
  std::string accent;
  std::optional<chat::Attachment> avatar;
  // The Device whose Runner runs the bot's turns.
  std::string runner_id;
  // The model provider's id ("deepseek"); `model` absent means its default.
  std::string provider;
  std::optional<std::string> model;
  // A thinking level's name, kept as given: users of the level trim it and
  // ignore ASCII case, and take a text that names no level as none.
  std::optional<std::string> thinking;
  // Instructions still to be folded into `description`; the Runner leaves
  // it empty or blank in the bots it keeps, yet any text reads.
  std::string instructions;
  // The working folder; absent or blank means the bot's own workspace.
  std::optional<std::string> workdir;
  // Seconds since the Unix epoch with a fraction.
  double created_at = 0;

  friend bool operator==(const Bot&, const Bot&) = default;
};

}  // namespace zelto::roster

namespace zelto::json {
// This order fixes the writing and the array form (13 positions; null is
// allowed at 5, 8, 9 and 11). The optional members are never written null.
template <>
inline constexpr auto fields<roster::Bot> = record("Bot",
    field("id", &roster::Bot::id),
    field("name", &roster::Bot::name),
    field("description", &roster::Bot::description),
    field("symbol_name", &roster::Bot::symbol_name),
    field("accent", &roster::Bot::accent),
    field("avatar", &roster::Bot::avatar, omit_when_absent),
    field("runner_id", &roster::Bot::runner_id),
    field("provider", &roster::Bot::provider),
    field("model", &roster::Bot::model, omit_when_absent),
    field("thinking", &roster::Bot::thinking, omit_when_absent),
    field("instructions", &roster::Bot::instructions, defaulted),
    field("workdir", &roster::Bot::workdir, omit_when_absent),
    field("created_at", &roster::Bot::created_at));
}  // namespace zelto::json

namespace zelto::roster {

// Compact text, members in declaration order (the store's bots rows, the
// roster blob, the `roster.changed` data).
void write_bot_json(std::string& out, const Bot& bot);
std::string bot_json(const Bot& bot);
// A value tree (the status snapshot, the reply of `bots.create`).
json::Value write_bot_value(const Bot& bot);

// An object, or an array of the thirteen members in order. A missing
// `instructions` reads as "".
Result<Bot> read_bot_json(std::string_view text);

}  // namespace zelto::roster
