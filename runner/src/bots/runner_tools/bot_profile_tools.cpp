/*
 * Carries out a bot's requests to create a teammate or change a profile, its own included. Both
 * tools read and trim their arguments, test the name, model and working folder, and only then
 * write to the roster, so a refused argument leaves no half-made bot or partly edited profile. The
 * model choice is settled by resolve_bot_model, and describe_bot_model supplies the sentence about
 * it in the answer. Each answer pairs a text for the calling model with a small details object
 * holding a summary and the bot's id.
 */
#include "runner/src/bots/runner_tools/bot_profile_tools.hpp"

#include <utility>
#include <vector>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/lower_case.hpp"
#include "base/src/text/white_space.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "runner/src/bots/permissions/working_folder_check.hpp"
#include "runner/src/bots/review/review_labels.hpp"
#include "runner/src/bots/runner_tools/bot_model_choice.hpp"
#include "runner/src/bots/runner_tools/teammate_tools.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/devices.hpp"

namespace zelto::runner_tools {
namespace {

constexpr std::string_view name_too_long_text = "Keep the name under 24 characters";
constexpr std::string_view name_and_description_required_text = "name and description are required";
constexpr std::string_view bot_id_required_text = "bot_id is required";
constexpr std::string_view nothing_to_change_text =
    "Pass at least one field to change: name, description, provider, model, thinking, or workdir";

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx, so the limit is in
// characters, not bytes: "é" is 0xC3 0xA9 and counts once.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// "@@Ada" becomes "Ada"; a text of nothing but at signs becomes empty.
std::string without_leading_at_signs(std::string text) {
  const std::size_t first = text.find_first_not_of('@');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// A trimmed string argument, absent when empty.
std::optional<std::string> given(const json::Value& arguments, std::string_view key) {
  // Since empty reads as absent, an empty argument to edit_bot leaves that field alone and cannot
  // clear it.
  std::string text = trimmed_string_argument(arguments, key);
  if (text.empty()) return std::nullopt;
  return text;
}

// The view points into `text`, which must outlive it; the callers here pass named locals.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// create_bot passes an empty `except_id`; edit_bot passes the bot's own id, so a bot may keep its
// name or change only its case.
bool name_taken(const std::vector<roster::Bot>& bots, std::string_view name, std::string_view except_id) {
  for (const auto& bot : bots) {
    if (bot.id != except_id && text::equal_ignoring_ascii_case(bot.name, name)) return true;
  }
  return false;
}

std::string runner_name(app::App& app, std::string_view runner_id) {
  if (auto device = roster::find_device(app, runner_id)) return device->name;
  return "this Runner";
}

}  // namespace

// Lower-cased first, so "Ada" and "ADA" get the same look. The hash wraps at 32 bits, which is
// well defined for unsigned values. For "ab" it goes 7 * 31 + 97 = 314, then 314 * 31 + 98 = 9832,
// and the remainder by the number of looks is the index. Changing the seed, the factor or the size
// of `bot_looks` would give the same names other looks.
std::size_t bot_look_index(std::string_view name) {
  std::uint32_t hash = 7;
  for (const char c : text::lower_full(name)) hash = hash * 31u + static_cast<unsigned char>(c);
  return hash % bot_looks.size();
}

agent::ToolOutput create_bot(const json::Value& arguments, const RunnerToolContext& context) {
  app::App& app = *context.app;
  const std::string name = without_leading_at_signs(trimmed_string_argument(arguments, "name"));
  const std::string description = trimmed_string_argument(arguments, "description");
  // Tested after the at signs are gone, so a name of only "@" is refused as missing.
  if (name.empty() || description.empty()) return fail(std::string(name_and_description_required_text));
  if (scalar_count(name) > max_bot_name_chars) return fail(std::string(name_too_long_text));
  if (auto refused = review::refused_bot_name(name)) return fail(std::move(*refused));
  if (name_taken(copy_roster_bots(app), name, {})) {
    return fail("A bot named " + name + " already exists. Pick another name or use message_bot.");
  }

  const json::Value* provider_argument = arguments.find("provider");
  const bool provider_passed = provider_argument != nullptr && provider_argument->is_string();
  // A missing or non-string provider falls back to the caller's own.
  const std::string provider = provider_passed ? provider_argument->as_string() : context.caller.provider;
  // Needed here because resolve_bot_model checks nothing when neither a model nor a level is
  // passed.
  ZELTO_TRY_STATUS(check_provider_id(app, provider));
  const auto model = given(arguments, "model");
  const auto thinking = given(arguments, "thinking");
  // Only the provider can come from the caller; its model and thinking level are not handed on.
  const BotModel start{provider, std::nullopt, std::nullopt};
  const BotModel chosen = ZELTO_TRY(resolve_bot_model(start, app, std::nullopt, view_of(model), view_of(thinking)));
  std::optional<std::string> note;
  // When the whole choice was left to the defaults, the answer says nothing about the model.
  if (provider_passed || model || thinking) note = describe_bot_model(chosen, app);

  const BotLook look = bot_looks[bot_look_index(name)];
  roster::Bot bot;
  bot.name = name;
  bot.description = description;
  bot.symbol_name = std::string(look.symbol_name);
  bot.accent = std::string(look.accent);
  // The new bot lives on the same Runner as the bot that creates it.
  bot.runner_id = context.caller.runner_id;
  bot.provider = chosen.provider;
  bot.model = chosen.model;
  bot.thinking = chosen.thinking;
  bot.workdir = given(arguments, "workdir");
  if (bot.workdir) {
    if (auto refused = permissions::refused_working_folder(app, *bot.workdir)) return fail(std::move(*refused));
  }
  const auto [created, direct] = ZELTO_TRY(roster::add_bot(app, std::move(bot)));

  bool joined = false;
  if (const auto chat = roster::find_chat(app, context.chat_id);
      chat && chat->meta.kind == "group" && chat->meta.bot_ids.size() <= group_join_limit) {
    ZELTO_TRY_STATUS(roster::add_bot_to_chat(app, chat->meta.id, created.id));
    (void)roster::post_system_notice(app, chat->meta.id,
                                  context.caller.name + " created " + created.name + " and added them to the chat.");
    joined = true;
  }

  const std::string runner = runner_name(app, created.runner_id);
  std::string text = "Created " + created.name + " (id " + created.id + ") on " + runner;
  text += joined ? ". They are in this chat now and take turns after you."
                 : " with their own direct chat. To work with them together, the user can add them to a group chat.";
  if (note) text += " They run " + *note + ".";
  return agent::tool_result_with_details(agent::tool_result_from_string(std::move(text)),
                                         json::Object{{"summary", "Created " + created.name}, {"bot_id", created.id}});
}

agent::ToolOutput edit_bot(const json::Value& arguments, const RunnerToolContext& context) {
  app::App& app = *context.app;
  const std::string bot_id = trimmed_string_argument(arguments, "bot_id");
  if (bot_id.empty()) return fail(std::string(bot_id_required_text));
  // One copy serves both the lookup and the name test, so the two see the same roster.
  const auto bots = copy_roster_bots(app);
  const roster::Bot bot = ZELTO_TRY(lookup_teammate(bots, bot_id));

  std::optional<std::string> name = given(arguments, "name");
  if (name) name = without_leading_at_signs(std::move(*name));
  const auto description = given(arguments, "description");
  const auto provider = given(arguments, "provider");
  const auto model = given(arguments, "model");
  const auto thinking = given(arguments, "thinking");
  const auto workdir = given(arguments, "workdir");

  if (workdir) {
    if (auto refused = permissions::refused_working_folder(app, *workdir)) return fail(std::move(*refused));
  }
  if (name) {
    if (scalar_count(*name) > max_bot_name_chars) return fail(std::string(name_too_long_text));
    if (auto refused = review::refused_bot_name(*name)) return fail(std::move(*refused));
    if (name_taken(bots, *name, bot.id)) return fail("A bot named " + *name + " already exists. Pick another name.");
  }
  const BotModel current{bot.provider, bot.model, bot.thinking};
  // With no provider, model or level passed, this hands back `current` untested, so a rename works
  // even if the stored provider is no longer listed.
  const BotModel chosen =
      ZELTO_TRY(resolve_bot_model(current, app, view_of(provider), view_of(model), view_of(thinking)));

  // Lists what was passed, not what differs: giving a bot the description it already has still
  // counts as a change.
  std::vector<std::string> changed;
  if (name) changed.emplace_back("name");
  if (description) changed.emplace_back("description");
  if (provider) changed.emplace_back("provider");
  if (model) changed.emplace_back("model");
  if (thinking) changed.emplace_back("thinking");
  if (workdir) changed.emplace_back("working directory");
  if (changed.empty()) return fail(std::string(nothing_to_change_text));
  const bool model_given = provider || model || thinking;
  std::optional<std::string> note;
  if (model_given) note = describe_bot_model(chosen, app);

  roster::BotPatch patch;
  patch.name = name;
  patch.description = description;
  // The three go in together, because a new provider may have cleared the model and level, and a
  // new model may have cleared the level.
  if (model_given) patch.model = roster::ModelChoice{chosen.provider, chosen.model, chosen.thinking};
  patch.workdir = workdir;
  const roster::Bot updated = ZELTO_TRY(roster::apply_bot_patch(app, bot.id, patch));

  std::string changes;
  json::Array changed_labels;
  for (const auto& label : changed) {
    if (!changes.empty()) changes += ", ";
    changes += label;
    changed_labels.emplace_back(label);
  }
  std::string text;
  // A bot editing itself is in the middle of a turn, so the text tells it to finish that turn as
  // it is.
  if (bot.id == context.caller.id) {
    text = "Updated your own profile (" + changes + "). ";
    text += note ? "From your next turn you run " + *note + "; finish this one as you are."
                 : std::string("The new profile applies from your next turn; finish this one as you are.");
  } else {
    // Uses the name after the patch, so a renamed bot is reported under its new name.
    text = "Updated " + updated.name + " (" + changes + "). ";
    text += note ? "From their next turn they run " + *note + "."
                 : std::string("The new profile applies from their next turn.");
  }
  return agent::tool_result_with_details(
      agent::tool_result_from_string(std::move(text)),
      json::Object{{"summary", "Updated " + updated.name}, {"bot_id", bot.id}, {"changed", std::move(changed_labels)}});
}

}  // namespace zelto::runner_tools
