/*
 * Shapes roster, chat, plugin and message records into the texts and JSON values that tools and
 * turns pass on. The functions keep no state of their own: the ones that take the App ask its
 * roster, schedule and credentials services at each call, and the others work just from their
 * arguments. Plugin lookups come in two strengths, an exact id match for comparing records and a
 * case-insensitive match on id or name for a typed query.
 */
#include "runner/src/bots/runner_tools/runner_tool_records.hpp"

#include "base/src/text/lower_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/credentials/credentials_room.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/roster/schedule_service.hpp"

namespace zelto::runner_tools {
namespace {

// Exact, case-sensitive match. The pointer reaches into the caller's vector, so it holds only
// while that vector lives unchanged; null when no id matches.
const roster::PluginStatus* installed_with_id(const std::vector<roster::PluginStatus>& installed,
                                              std::string_view id) {
  for (const auto& status : installed) {
    if (status.id == id) return &status;
  }
  return nullptr;
}

std::string schedule_in_words(const roster::ScheduleService& schedules, const std::string& schedule) {
  auto parsed = schedules.parse_schedule(schedule);
  // A schedule that does not parse is shown as it is stored, so the routine still gets its line.
  if (!parsed.ok()) return schedule;
  return schedules.describe_schedule(*parsed);
}

}  // namespace

std::string describe_chat_place(app::App& app, const chat::Chat& chat) {
  if (chat.meta.kind != "group") return std::string(direct_chat_place);
  return "group \"" + roster::join_names(app, chat) + "\"";
}

json::Value teammate_record(app::App& app, const std::optional<chat::Chat>& chat, const roster::Bot& bot) {
  const auto device = roster::find_device(app, bot.runner_id);
  // The bot's own model wins, then the first model listed for its provider; with neither, the
  // record carries null.
  json::Value model = nullptr;
  if (bot.model) {
    model = *bot.model;
  } else {
    // The credentials lock covers just the listing; the record is put together after it is
    // released.
    const auto models = credentials::room(app).record.with_lock([&](const credentials::Credentials& stored) {
      return credentials::credentials_service(app).list_provider_models(stored, bot.provider);
    });
    if (!models.empty()) model = models.front().id;
  }
  // Stays false for every bot when the caller has no chat to pass.
  bool in_this_chat = false;
  if (chat) {
    for (const auto& id : chat->meta.bot_ids) in_this_chat = in_this_chat || id == bot.id;
  }
  return json::Object{
      {"id", bot.id},
      {"name", bot.name},
      {"description", bot.description},
      {"runner", device ? device->name : std::string(unassigned_runner)},
      {"provider", bot.provider},
      {"model", std::move(model)},
      {"thinking", bot.thinking ? *bot.thinking : std::string(default_thinking)},
      {"online", roster::is_runner_online(app, bot.runner_id)},
      {"in_this_chat", in_this_chat},
  };
}

json::Value marketplace_plugin_record(const std::vector<roster::PluginStatus>& installed,
                                      const MarketplacePlugin& plugin) {
  const roster::PluginStatus* status = installed_with_id(installed, plugin.id);
  // A plugin with a source does not count as installed here, so its record says installed_here
  // false and status null even though its id was found.
  const bool here = status != nullptr && !status->source;
  return json::Object{
      {"id", plugin.id},
      {"name", plugin.name},
      {"description", plugin.description},
      {"installed_here", here},
      {"status", here ? json::Value(status->state) : json::Value(nullptr)},
      {"signs_in", plugin.any_server_signs_in},
  };
}

std::string describe_routine_line(app::App& app, std::int64_t now, const roster::Routine& routine) {
  // Stands unless a next run is found, so a routine with nothing due reads as paused whatever the
  // cause.
  std::string next = "paused";
  if (const auto due = roster::routine_next_run(app, routine)) {
    next = (routine.check ? "next check " : "next run ") + roster::schedule_service(app).describe_run_time(*due, now);
  }
  return routine.name + " · " + schedule_in_words(roster::schedule_service(app), routine.schedule) + " · " + next;
}

std::vector<std::string> describe_routines(app::App& app, const std::vector<roster::Routine>& routines,
                                           std::int64_t now) {
  std::vector<std::string> out;
  out.reserve(routines.size());
  for (const auto& routine : routines) {
    std::string text = "- " + describe_routine_line(app, now, routine) + "\n  Task: " +
                       std::string(text::trim_unicode(routine.prompt));
    if (routine.check) {
      text += "\n  Check:";
      // Splits the check at each newline and indents every piece. "a\r\nb" gives the lines "a" and
      // "b"; "a\n" gives "a" and then a blank indented line, because the empty rest after the last
      // newline is still written.
      std::string_view rest = *routine.check;
      while (true) {
        const std::size_t end = rest.find('\n');
        // With no newline left, end is npos and substr takes the whole rest, so the last line is
        // added before the loop breaks.
        std::string_view line = rest.substr(0, end);
        // Only a carriage return that stood before a newline is dropped; one at the very end of
        // the check is kept.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        text += "\n    ";
        text += line;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

std::optional<roster::PluginStatus> find_installed_plugin(const std::vector<roster::PluginStatus>& installed,
                                                          std::string_view query) {
  // Two full passes make an id match beat a name match wherever it stands. For the query "Notes",
  // a second plugin with id "notes" is returned ahead of a first one merely named "Notes". The
  // result is a copy, so it may outlive the list.
  const std::string wanted = text::lower_full(query);
  for (const auto& status : installed) {
    if (text::lower_full(status.id) == wanted) return status;
  }
  for (const auto& status : installed) {
    if (text::lower_full(status.name) == wanted) return status;
  }
  return std::nullopt;
}

TemplatePluginSplit split_template_plugins(const std::vector<roster::PluginStatus>& installed,
                                           const std::vector<roster::SetupPlugin>& plugins) {
  TemplatePluginSplit split;
  // Only the id counts here: unlike in marketplace_plugin_record, a plugin with a source is taken
  // as installed.
  for (const auto& plugin : plugins) {
    (installed_with_id(installed, plugin.id) ? split.installed_here : split.missing).push_back(plugin);
  }
  return split;
}

std::vector<std::string_view> collect_text_parts(const agent::AgentMessage& message) {
  std::vector<std::string_view> out;
  // Shared by the three message kinds below, whose content is walked the same way. Parts other
  // than text are skipped, and a message of another kind gives an empty list. The views point into
  // the message, which must outlive them.
  auto take = [&out](const auto& parts) {
    for (const auto& part : parts) {
      if (const auto* text = std::get_if<agent::TextPart>(&part)) out.push_back(text->text.view());
    }
  };
  if (const auto* user = std::get_if<agent::UserMessage>(&message)) take(user->content);
  if (const auto* assistant = std::get_if<agent::AssistantMessage>(&message)) take(assistant->content);
  if (const auto* result = std::get_if<agent::ToolResultMessage>(&message)) take(result->content);
  return out;
}

std::optional<std::pair<std::string, std::string>> read_name_status(const json::Value& entry) {
  const json::Value* name = entry.find("name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  // A missing status is no reason to drop the entry: {"name": "x"} gives ("x", ""), while an entry
  // without a string name gives none.
  const json::Value* status = entry.find("status");
  return std::pair{name->as_string(), status != nullptr && status->is_string() ? status->as_string() : std::string()};
}

}  // namespace zelto::runner_tools
