/*
 * Carries out the actions a bot can take on its own routines and turns each outcome into text for
 * the bot. The action is checked against a fixed list first; run then takes its own path, and the
 * others go through one function on the blocking pool. That function returns an ActionStep, which
 * separates what is already saved from the check that may still be tried. The trial comes last and
 * only adds its report to the finished answer. Routines are looked up among those of the calling
 * bot, so a name or id of another bot's routine is not found.
 */
#include "runner/src/bots/runner_tools/routines_tool.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "agent/src/tool/tool_results.hpp"
#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/quote_text.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/routines/routine_check_trial.hpp"
#include "runner/src/bots/routines/routine_operations.hpp"
#include "runner/src/bots/runner_tools/runner_tool_records.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/roster/routines.hpp"

namespace zelto::runner_tools {
namespace {

// Used twice with different weight: a list answers it as a success, while a lookup by name fails
// with it.
constexpr std::string_view no_routines_text = "You have no routines yet.";

// Whole seconds; 0 before 1970.
std::int64_t call_now(app::App& app) {
  return std::max<std::int64_t>(0, roster::whole_seconds(app::clock(app).wall_seconds()));
}

// Without a routine the routine_id member is left out of the details, not set to null; list does
// this because it speaks of no single routine.
agent::ToolOutput answer(std::string text, std::string summary, std::optional<std::string> routine_id) {
  json::Object details{{"summary", std::move(summary)}};
  if (routine_id) details.set("routine_id", std::move(*routine_id));
  return agent::tool_result_with_details(agent::tool_result_from_string(std::move(text)), std::move(details));
}

// What one action did before any wait: its answer, and the saved routine
// whose check is then tried, when there is one.
struct ActionStep {
  // Starts as a failure, so a step that nobody filled in cannot pass for a success.
  agent::ToolOutput output = fail("");
  std::optional<roster::Routine> trial;
};

ActionStep done(agent::ToolOutput output) { return ActionStep{std::move(output), std::nullopt}; }

agent::ToolOutput list_routines(app::App& app, std::string_view bot_id, std::int64_t now) {
  const std::vector<roster::Routine> routines = roster::routines_for_bot(app, bot_id);
  if (routines.empty()) return answer(std::string(no_routines_text), "No routines", std::nullopt);
  std::string text;
  for (const std::string& entry : describe_routines(app, routines, now)) {
    // The newline goes before each entry but the first, so the text does not end in one.
    if (!text.empty()) text += '\n';
    text += entry;
  }
  return answer(std::move(text), "Listed " + std::to_string(routines.size()) + " routines", std::nullopt);
}

// The writer must have its bot_id set, as it is read without a test here and in the other actions;
// run_routines_tool fills it from the caller. Name, schedule and prompt are checked in that order
// and the first one missing is the one reported.
ActionStep create(app::App& app, const json::Value& arguments, const roster::RoutineWriter& writer,
                  std::int64_t now) {
  const std::string_view bot_id = *writer.bot_id;
  const auto name = string_argument(arguments, "name");
  if (!name) return done(fail("name is required"));
  const auto schedule = string_argument(arguments, "schedule");
  if (!schedule) return done(fail("schedule is required"));
  const auto prompt = string_argument(arguments, "prompt");
  if (!prompt) return done(fail("prompt is required"));
  // Can be called without an is_object test, because the required strings above were found and
  // only an object has members.
  const json::Value* enabled = arguments.find("enabled");
  routines::NewRoutine wanted;
  wanted.bot_id = std::string(bot_id);
  wanted.name = *name;
  wanted.schedule = *schedule;
  wanted.prompt = *prompt;
  wanted.check = string_argument(arguments, "check");
  // Only a real boolean false starts the routine paused. A missing member, null or the string
  // "false" leaves it on.
  wanted.enabled = !(enabled != nullptr && enabled->is_bool() && !enabled->as_bool());
  wanted.writer = writer;
  auto created = routines::create_routine(app, wanted);
  if (!created.ok()) return done(std::move(created).error());
  const std::string state = created->is_enabled ? "It is on." : "It starts paused.";
  std::string text = "Created routine " + describe_routine_line(app, now, *created) + ". " + state +
                     " Runs post in your direct chat with the user.";
  ActionStep step{answer(std::move(text), "Created routine " + text::quote_text(created->name), created->id),
                  std::nullopt};
  // The saved routine is handed back for a trial only when it has a check; the answer above is
  // complete without it.
  if (created->check) step.trial = *created;
  return step;
}

ActionStep edit(app::App& app, const json::Value& arguments, const roster::RoutineWriter& writer,
                std::int64_t now) {
  const std::string_view bot_id = *writer.bot_id;
  const auto query = string_argument(arguments, "routine");
  if (!query) return done(fail("routine is required: the routine's current name"));
  auto found = find_bot_routine(app, bot_id, *query);
  if (!found.ok()) return done(std::move(found).error());
  routines::RoutineChange change;
  // A field that is missing, no string or blank stays unset in the change, so a name of "  "
  // counts as no new name and not as an empty one.
  change.name = string_argument(arguments, "name");
  change.schedule = string_argument(arguments, "schedule");
  change.prompt = string_argument(arguments, "prompt");
  // Read directly and not through string_argument, which would turn "" into none. This way an
  // empty check still reaches edit_routine as a given value, distinct from a check that was not
  // mentioned, and it is not trimmed.
  if (const json::Value* check = arguments.find("check"); check != nullptr && check->is_string()) {
    change.check = check->as_string();
  }
  change.writer = writer;
  auto updated = routines::edit_routine(app, found->id, change);
  if (!updated.ok()) return done(std::move(updated).error());
  ActionStep step{answer("Updated routine " + describe_routine_line(app, now, *updated) + ".",
                         "Updated routine " + text::quote_text(updated->name), updated->id),
                  std::nullopt};
  // Needs both: this edit gave a check, and the saved routine has one. Renaming a routine does not
  // try its old check again, and neither does an edit after which no check is left.
  if (change.check && updated->check) step.trial = *updated;
  return step;
}

agent::ToolOutput set_enabled(app::App& app, const json::Value& arguments, const roster::RoutineWriter& writer,
                              std::int64_t now, bool enabled) {
  const auto query = string_argument(arguments, "routine");
  if (!query) return fail("routine is required");
  auto found = find_bot_routine(app, *writer.bot_id, *query);
  if (!found.ok()) return std::move(found).error();
  auto updated = roster::set_routine_enabled(app, found->id, enabled, writer);
  if (!updated.ok()) return std::move(updated).error();
  // The verb follows the state that was saved, not the one asked for.
  const std::string verb = updated->is_enabled ? "Resumed" : "Paused";
  return answer(verb + " routine " + describe_routine_line(app, now, *updated) + ".",
                verb + " routine " + text::quote_text(updated->name), updated->id);
}

agent::ToolOutput delete_routine(app::App& app, const json::Value& arguments, std::string_view bot_id) {
  const auto query = string_argument(arguments, "routine");
  if (!query) return fail("routine is required");
  auto found = find_bot_routine(app, bot_id, *query);
  if (!found.ok()) return std::move(found).error();
  ZELTO_TRY_STATUS(routines::delete_routine_for_request(app, found->id));
  // The name and id come from the copy found before the deletion, since the routine is gone from
  // the roster by now.
  return answer("Deleted routine " + text::quote_text(found->name) + ".", "Deleted routine " + text::quote_text(found->name),
                found->id);
}

// Everything but run: the roster work happens on the blocking pool.
ActionStep blocking_step(app::App& app, const std::string& action, const json::Value& arguments,
                         const roster::RoutineWriter& writer, std::int64_t now) {
  const std::string_view bot_id = *writer.bot_id;
  if (action == "list") return done(list_routines(app, bot_id, now));
  if (action == "create") return create(app, arguments, writer, now);
  if (action == "edit") return edit(app, arguments, writer, now);
  if (action == "pause") return done(set_enabled(app, arguments, writer, now, false));
  if (action == "resume") return done(set_enabled(app, arguments, writer, now, true));
  // Whatever reaches this line is taken as a delete, with no test of the action. The caller must
  // have refused unknown actions and handled run itself, and a new action needs its own branch
  // above.
  return done(delete_routine(app, arguments, bot_id));
}

// Takes the arguments by reference, so the caller has to await it while they live, as
// run_routines_tool does. Only the start is requested here; the run itself comes after the turn.
Task<agent::ToolOutput> run_now(std::shared_ptr<app::App> app, const json::Value& arguments, std::string bot_id) {
  const auto query = string_argument(arguments, "routine");
  if (!query) co_return fail("routine is required");
  auto find = [&] { return find_bot_routine(*app, bot_id, *query); };
  auto found = co_await run_blocking(std::move(find));
  if (!found.ok()) co_return std::move(found).error();
  ZELTO_CO_TRY_STATUS(co_await routines::run_routine_now(app, found->id));
  std::string text = "Routine " + text::quote_text(found->name) +
                     " runs as soon as this turn ends, in your direct chat with the user.";
  if (found->check) text += " Its check runs first, and the run goes ahead whatever it finds.";
  co_return answer(std::move(text), "Started routine " + text::quote_text(found->name), found->id);
}

}  // namespace

std::optional<std::string> string_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* value = arguments.is_object() ? arguments.find(key) : nullptr;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // The view points into the arguments, so the result is copied and can outlive them.
  const std::string_view trimmed = text::trim_unicode(value->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<roster::Routine> find_bot_routine(app::App& app, std::string_view bot_id, std::string_view query) {
  const std::vector<roster::Routine> routines = roster::routines_for_bot(app, bot_id);
  if (routines.empty()) return fail(std::string(no_routines_text));
  std::string names;
  for (const roster::Routine& routine : routines) {
    // Each routine is tested by name and by id before the next one, so an earlier name wins over a
    // later id. Names are gathered on the way and used only when nothing matched: "No routine
    // named "x". Yours: Morning news, Backup".
    if (text::equal_ignoring_ascii_case(routine.name, query) || routine.id == query) return routine;
    if (!names.empty()) names += ", ";
    names += routine.name;
  }
  return fail("No routine named " + text::quote_text(query) + ". Yours: " + names);
}

Task<agent::ToolOutput> run_routines_tool(json::Value arguments, std::shared_ptr<const RunnerToolContext> context,
                                          CancellationToken cancel) {
  const json::Value* given = arguments.is_object() ? arguments.find("action") : nullptr;
  // Trimmed but still case-sensitive: " list " works and "List" is refused. Arguments that hold no
  // action string give an empty action, which fails the test below like any unknown word.
  const std::string action =
      given != nullptr && given->is_string() ? std::string(text::trim_unicode(given->as_string())) : std::string();
  // Must agree with the branches of blocking_step, plus run, which is taken out before it.
  static constexpr std::string_view actions[] = {"list", "create", "edit", "pause", "resume", "run", "delete"};
  if (std::find(std::begin(actions), std::end(actions), action) == std::end(actions)) {
    co_return fail("Unknown action " + text::quote_text(action) +
                   ". Use list, create, edit, pause, resume, run, or delete.");
  }
  const std::shared_ptr<app::App> app = context->app;
  // Read once, so that one call describes all its routines against the same moment.
  const std::int64_t now = call_now(*app);
  if (action == "run") co_return co_await run_now(app, arguments, context->caller.id);

  const roster::RoutineWriter writer{context->caller.id, context->chat_id};
  auto work = [&] { return blocking_step(*app, action, arguments, writer, now); };
  ActionStep step = co_await run_blocking(std::move(work));
  // Ends here when there is no check to try, the action failed or the context has no way to test a
  // check. Past this line the output is known to hold a result, which the code below relies on.
  if (!step.trial || !step.output.ok() || !context->routine_check) co_return std::move(step.output);
  // The change is committed already: a turn stopped during the trial keeps it.
  const std::string report = co_await routines::test_routine_check(*app, *step.trial, cancel, context->routine_check);
  agent::ToolResult result = std::move(*step.output);
  // Copied out before the part is replaced, as the view would otherwise point into text that is
  // being dropped. The first part must be text, which answer() provides; the details stay as they
  // were.
  const std::string text(std::get<agent::TextPart>(result.content.front()).text.view());
  result.content.front() = agent::TextPart{text + report};
  co_return result;
}

}  // namespace zelto::runner_tools
