/*
 * Builds a bot's system prompt by appending filled templates to one string, so the order of the
 * statements is the order the model reads. Chat, sender, routine, team, plugins, memory and
 * working folder each add their part, and parts without data are left out or use a substitute
 * text. Roster entries, routines and memory are read afresh on each call. Missing bots or devices,
 * an unparsable schedule and an unresolved workspace are tolerated, so the build still yields a
 * prompt.
 */
#include "runner/src/bots/turn/system_prompt.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/src/base/async/clock.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/memory/bot_memory.hpp"
#include "runner/src/bots/memory/memory_listing.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/bots/turn/prompt_texts.hpp"
#include "runner/src/bots/turn/turn_texts.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/roster/schedule_service.hpp"

namespace zelto::turn {
namespace {

constexpr std::size_t kMemberSummaryChars = 160;

// Drops the fraction, so 3.9 becomes 3, and keeps the result within 0 and INT64_MAX.
std::int64_t whole_seconds(double seconds) {
  // Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
  if (!(seconds > 0)) return 0;
  // Converting a double beyond the integer's range is undefined behaviour, so values just below
  // 2^63 and above are capped first.
  if (seconds >= 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(seconds);
}

void add_group_block(app::App& app, std::string& out, const chat::Chat& chat, const roster::Bot& bot,
                     const std::vector<roster::Bot>& members, const roster::Job& job) {
  std::vector<std::string> names;
  for (const roster::Bot& member : members) names.push_back(member.name);
  // A group without a title goes by its members' names in chat order, such as "Ada, Bo".
  const std::string title = chat.meta.title ? *chat.meta.title : fmt::format("{}", fmt::join(names, ", "));
  out += fill_text(prompt_text("group_header"), {{"title", title}});
  for (const roster::Bot& member : members) {
    const auto device = roster::find_device(app, member.runner_id);
    const std::string runner = device ? device->name : std::string(prompt_text("group_unassigned"));
    // Both markers are empty strings when they do not apply, which lets one template serve every
    // member. A member can carry both.
    const std::string_view you = member.id == bot.id ? prompt_text("group_member_you") : "";
    const std::string_view owner =
        chat.meta.owner_bot_id && *chat.meta.owner_bot_id == member.id ? prompt_text("group_member_owner") : "";
    const auto summary = first_line_snippet(member.description, kMemberSummaryChars);
    if (summary) {
      out += fill_text(prompt_text("group_member"),
                       {{"name", member.name}, {"you", you}, {"owner", owner}, {"summary", *summary}, {"runner", runner}});
    } else {
      // A member without a summary needs its own template: fill_text leaves a place without a
      // value in the text, so "{summary}" would show.
      out += fill_text(prompt_text("group_member_plain"),
                       {{"name", member.name}, {"you", you}, {"owner", owner}, {"runner", runner}});
    }
  }
  out += prompt_text("group_rules");
  if (job.is_winding_down) out += prompt_text("group_winding_down");
}

void add_routine_list(app::App& app, std::string& out, const roster::Bot& bot) {
  const std::vector<roster::Routine> routines = roster::routines_for_bot(app, bot.id);
  // Leaves out the heading as well, so a bot without routines gets no empty list.
  if (routines.empty()) return;
  const std::int64_t now = whole_seconds(app::clock(app).wall_seconds());
  out += prompt_text("routines_list");
  for (const roster::Routine& routine : routines) {
    // Counts from the later of the last run and the enabling. With a last run at 300 and enabling
    // at 500, the next run is sought from 500; a routine that never ran counts as 0.
    const std::int64_t from =
        std::max(whole_seconds(routine.last_run_at.value_or(0)), whole_seconds(routine.enabled_at));
    const auto next = roster::next_routine_run(roster::schedule_service(app), routine, from);
    std::string status;
    // Tested before `check`, so a routine with a check but no next run is shown as paused.
    if (!next) {
      status = prompt_text("routine_paused");
    } else if (routine.check) {
      status = prompt_text("routine_checks_first");
    } else {
      status = fill_text(prompt_text("routine_next"), {{"when", roster::schedule_service(app).describe_run_time(*next, now)}});
    }
    // The values are views, some of them of temporaries. Those live until the end of this
    // statement, and fill_text has copied them by then.
    out += fill_text(prompt_text("routines_line"),
                     {{"name", routine.name},
                      {"schedule", describe_routine_schedule(app, routine.schedule)},
                      {"status", status}});
  }
}

void add_memory(std::string& out, const std::filesystem::path& memory_folder) {
  out += fill_text(prompt_text("memory"), {{"memory folder", memory_folder.string()}});
  const memory::MemoryFile file = memory::read_bot_memory(memory_folder);
  // Memory of pure white space adds no text block. The text shown loses only its trailing white
  // space, so indentation on its first line survives.
  if (!text::trim_unicode(file.text).empty()) {
    const std::string_view shown = trim_trailing_white_space(file.text);
    out += fill_text(prompt_text("memory_text"), {{"text", shown}});
  }
  // Decided apart from the text above, so the notice of a cut does not depend on that block being
  // shown.
  if (file.truncated) {
    out += fill_text(prompt_text("memory_cut"),
                     {{"lines", std::to_string(file.lines)}, {"bytes", std::to_string(file.bytes)}});
  }
  const std::vector<std::string> topics = memory::list_memory_notes(memory_folder);
  if (!topics.empty()) out += fill_text(prompt_text("memory_topics"), {{"names", fmt::format("{}", fmt::join(topics, ", "))}});
}

}  // namespace

std::string describe_routine_schedule(app::App& app, std::string_view schedule) {
  auto parsed = roster::schedule_service(app).parse_schedule(schedule);
  // A schedule the parser refuses appears as stored, which keeps the routine in the prompt.
  if (!parsed.ok()) return std::string(schedule);
  return roster::schedule_service(app).describe_schedule(parsed.value());
}

std::string build_system_prompt(app::App& app, const chat::Chat& chat, const roster::Bot& bot, const roster::Job& job,
                                const std::filesystem::path& memory_folder,
                                const std::optional<roster::Routine>& routine,
                                std::span<const PluginCatalogEntry> plugins) {
  const auto device = roster::find_device(app, bot.runner_id);
  const auto working = bot_workspace_dir(bot, app::home(app), user_home_folder(app));
  // Without a usable workspace the prompt names the memory folder as the working folder.
  const std::filesystem::path working_folder = working.ok() ? working.value() : memory_folder;
  std::vector<roster::Bot> members;
  for (const std::string& id : chat.meta.bot_ids) {
    // Ids that match no bot are skipped, so the group block lists only bots that were found, in
    // the chat's order.
    if (auto member = roster::find_bot(app, id)) members.push_back(std::move(*member));
  }

  std::string out = fill_text(prompt_text("identity"), {{"name", bot.name}});
  const std::string_view description = text::trim_unicode(bot.description);
  if (!description.empty()) out += fill_text(prompt_text("description"), {{"description", description}});

  if (chat.meta.kind == "group") {
    add_group_block(app, out, chat, bot, members, job);
  } else {
    out += prompt_text("direct_chat");
  }

  if (job.from_bot_id) {
    // A sender that is no longer found drops this part, and the prompt is built without it.
    if (auto sender = roster::find_bot(app, *job.from_bot_id)) {
      out += fill_text(prompt_text("from_bot"), {{"bot name", sender->name}, {"bot id", sender->id}});
    }
  }

  // Set apart from the routine list below: this part describes the routine passed in, while the
  // list covers all routines of the bot.
  if (routine) {
    out += fill_text(prompt_text("routine_run"),
                     {{"routine name", routine->name}, {"schedule", describe_routine_schedule(app, routine->schedule)}});
    if (routine->check) out += prompt_text("routine_check");
  }

  out += fill_text(prompt_text("team"), {{"bot id", bot.id}});
  out += prompt_text("routines");
  add_routine_list(app, out, bot);

  const std::string runner_name = device ? device->name : std::string(prompt_text("plugins_your_runner"));
  out += fill_text(prompt_text("plugins"), {{"runner name", runner_name}});
  // Skipped for an empty list, so the prompt carries no catalog with empty arrays.
  if (!plugins.empty()) out += fill_text(prompt_text("plugin_catalog"), {{"catalog", installed_plugin_catalog(plugins)}});

  add_memory(out, memory_folder);
  out += prompt_text("style");
  out += prompt_text("tools");
  out += prompt_text("guidelines");
  out += fill_text(prompt_text("working_folder"), {{"working folder", working_folder.string()}});
  // Needs the device's own name and version, so it is left out when none is found, whereas the
  // plugins part falls back to a general name.
  if (device) out += fill_text(prompt_text("runner"), {{"runner name", device->name}, {"os version", device->os_version}});
  return out;
}

}  // namespace zelto::turn
