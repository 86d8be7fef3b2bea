/*
 * Decides whether a call to one of three runner tools needs the user's leave, and obtains it.
 * trust_check picks the check for the tool, which reads the arguments, and the roster where
 * needed, and yields a refusal, a change to ask about, or neither. check_trust_change_call turns
 * that into a verdict and goes through ask_user_leave only for a change. When a workdir resolves
 * to a different path, the allowed call runs with the resolved folder in its place.
 */
#include "runner/src/bots/permissions/trust_change_gate.hpp"

#include <utility>
#include <vector>

#include "agent/src/tools/refused_paths.hpp"
#include "base/src/text/quote_text.hpp"
#include "runner/src/bots/permissions/command_gate.hpp"
#include "runner/src/bots/permissions/user_leave.hpp"
#include "runner/src/bots/permissions/working_folder_check.hpp"
#include "runner/src/bots/runner_tools/runner_tool_catalogue.hpp"
#include "runner/src/bots/runner_tools/teammate_tools.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/devices/push/notice_text.hpp"
#include "runner/src/state/app/app_fields.hpp"

namespace zelto::permissions {
namespace {

namespace fs = std::filesystem;

// Bounds the prompt excerpt alone; the routine's name and schedule come on top of it in the
// summary.
constexpr std::size_t prompt_summary_chars = 120;

// Arguments that are no object read as empty text, which the checks below treat the same as an
// argument not given.
std::string argument(const json::Value& arguments, std::string_view key) {
  return arguments.is_object() ? runner_tools::trimmed_string_argument(arguments, key) : std::string();
}

// The folder a workdir names, links followed as far as it exists.
std::optional<fs::path> resolved_folder(app::App& app, const std::string& workdir) {
  // A throwaway bot holding just the workdir, so the text is interpreted by the same function that
  // finds a bot's workspace folder.
  roster::Bot as_given;
  as_given.workdir = workdir;
  Result<fs::path> folder = turn::bot_workspace_dir(as_given, app::home(app), turn::user_home_folder(app));
  if (!folder.ok()) return std::nullopt;
  return tools::resolved_path(*folder);
}

// Where the workdir leads, "~" for the home folder.
std::string shown_folder(app::App& app, const std::string& workdir) {
  const std::optional<fs::path> folder = resolved_folder(app, workdir);
  // A workdir that cannot be resolved is shown as the bot wrote it.
  return folder ? shorten_home_path(*folder, turn::user_home_folder(app)) : workdir;
}

// The call's arguments with the workdir the user allows: where it leads
// now, so that a link the bot switches later cannot move it; none when the
// workdir has no link to resolve.
std::optional<json::Value> pinned_workdir(app::App& app, const ToolCallCheck& call, const std::string& workdir) {
  const std::optional<fs::path> folder = resolved_folder(app, workdir);
  roster::Bot as_given;
  as_given.workdir = workdir;
  Result<fs::path> named = turn::bot_workspace_dir(as_given, app::home(app), turn::user_home_folder(app));
  // Compares the named path, made absolute and normalised by text alone, with the resolved one. If
  // /home/u/link leads to /srv/data the two differ and the workdir becomes "/srv/data";
  // /home/u/a/../b without links is /home/u/b both ways, so nothing is replaced.
  if (!folder || !named.ok() || fs::absolute(*named).lexically_normal() == *folder || !call.arguments.is_object())
    return std::nullopt;
  // Works on a copy, so the call keeps the workdir as given, and that is what the review and the
  // card receive.
  json::Value arguments = call.arguments;
  arguments.as_object().set("workdir", json::Value(folder->string()));
  return arguments;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The last part is joined with "and", the earlier ones with commas: "working folder to ~/x,
    // instructions and model". A single part stands alone.
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  return out;
}

TrustCheck create_bot_check(app::App& app, const ToolCallCheck& call) {
  const std::string workdir = argument(call.arguments, "workdir");
  if (workdir.empty()) return {};
  // Tested before any change is built, so this refusal ends the call without a card, and no rule,
  // review or answer can turn it into leave.
  if (auto refused = refused_working_folder(app, workdir)) return {std::move(refused), std::nullopt};
  const std::string folder = shown_folder(app, workdir);
  const std::string name = argument(call.arguments, "name");
  return {std::nullopt,
          TrustChange{pinned_workdir(app, call, workdir), "Create bot " + name + " working in " + folder,
                      "Create a new bot with this bot's tools whose working folder is " + folder +
                          ": it writes files and runs reviewed commands there without asking."}};
}

// Collects the changes that need leave as phrases, which then serve both the card's line and the
// text for Auto-review.
TrustCheck edit_bot_check(app::App& app, const ToolCallCheck& call) {
  const std::string bot_id = argument(call.arguments, "bot_id");
  const std::vector<roster::Bot> bots = runner_tools::copy_roster_bots(app);
  Result<roster::Bot> target = runner_tools::lookup_teammate(bots, bot_id);
  // The tool itself answers an unknown bot.
  if (!target.ok()) return {};
  const bool itself = target->id == call.bot.id;
  std::vector<std::string> changes;
  std::optional<json::Value> pinned;
  const std::string workdir = argument(call.arguments, "workdir");
  if (!workdir.empty()) {
    if (auto refused = refused_working_folder(app, workdir)) return {std::move(refused), std::nullopt};
    changes.push_back("working folder to " + shown_folder(app, workdir));
    pinned = pinned_workdir(app, call, workdir);
  }
  // For a bot that edits itself only the working folder counts; its own instructions and model add
  // nothing to the list.
  if (!itself) {
    if (!argument(call.arguments, "description").empty()) changes.emplace_back("instructions");
    // Provider, model and thinking share one phrase, so a call that gives all three still reads
    // "model" once.
    if (!argument(call.arguments, "provider").empty() || !argument(call.arguments, "model").empty() ||
        !argument(call.arguments, "thinking").empty())
      changes.emplace_back("model");
  }
  // Reached with an empty list when none of these arguments is given, or when a bot changes just
  // its own instructions or model: the call passes without a card.
  if (changes.empty()) return {};
  // For another bot named Scout given a folder and a model, the line reads "Change Scout's working
  // folder to ~/work and model".
  const std::string whose = itself ? std::string("its own") : target->name + "'s";
  return {std::nullopt,
          TrustChange{std::move(pinned), "Change " + whose + " " + joined(changes),
                      "Change what bot " + target->name + (itself ? " (the bot asking)" : std::string()) +
                          " is and may do: its " + joined(changes) +
                          ". A working folder is where a bot writes files and runs reviewed commands without "
                          "asking; instructions and model decide what it does next."}};
}

TrustCheck routines_check(const ToolCallCheck& call) {
  const std::string action = argument(call.arguments, "action");
  const std::string prompt = argument(call.arguments, "prompt");
  const std::string schedule = argument(call.arguments, "schedule");
  const json::Value* check = call.arguments.is_object() ? call.arguments.find("check") : nullptr;
  // An empty string still counts as a given check, whereas an empty prompt or schedule counts as
  // absent.
  const bool check_given = check != nullptr && check->is_string();
  std::string summary;
  // Creating asks whatever the other arguments are; an edit asks only when it touches the prompt,
  // schedule or check. Other actions fall through to an empty result and proceed.
  if (action == "create") {
    summary = "Create routine " + text::quote_text(argument(call.arguments, "name"));
  } else if (action == "edit" && (!prompt.empty() || !schedule.empty() || check_given)) {
    summary = "Change routine " + text::quote_text(argument(call.arguments, "routine"));
  } else {
    return {};
  }
  // Schedule "daily" and prompt "Sum up" append " (daily): Sum up".
  if (!schedule.empty()) summary += " (" + schedule + ")";
  if (!prompt.empty()) summary += ": " + push::cut_notice_body(prompt, prompt_summary_chars);
  return {std::nullopt,
          TrustChange{std::nullopt, std::move(summary),
                      "Schedule this bot's prompt to run later on its own, with nobody watching the run."}};
}

}  // namespace

// Names the same three tools as trust_check; a tool added to one belongs in the other too.
bool is_trust_change_tool(std::string_view tool_name) {
  return tool_name == runner_tools::create_bot_name || tool_name == runner_tools::edit_bot_name ||
         tool_name == runner_tools::routines_name;
}

TrustCheck trust_check(app::App& app, const ToolCallCheck& call) {
  if (call.tool_name == runner_tools::create_bot_name) return create_bot_check(app, call);
  if (call.tool_name == runner_tools::edit_bot_name) return edit_bot_check(app, call);
  if (call.tool_name == runner_tools::routines_name) return routines_check(call);
  return {};
}

// The call is held by reference across the wait, so it must stay alive until the task has
// finished.
Task<ToolCallVerdict> check_trust_change_call(const ToolCallCheck& call) {
  TrustCheck checked = trust_check(*call.app, call);
  if (checked.refusal) co_return ToolCallVerdict::refuse(std::move(*checked.refusal));
  if (!checked.change) co_return ToolCallVerdict::proceed();
  LeaveAsk ask;
  ask.description = std::move(checked.change->description);
  ask.arguments = call.arguments;
  // Copied here because the same text is moved into the subject two lines on; swapping the two
  // would leave the card's line without its text.
  ask.summary = checked.change->summary;
  ask.action = call.tool_name;
  ask.subject = std::move(checked.change->summary);
  ask.after_superseded = "Follow that message.";
  Task<std::optional<ToolCallVerdict>> asking = ask_user_leave(call, std::move(ask));
  std::optional<ToolCallVerdict> refused = co_await std::move(asking);
  if (refused) co_return std::move(*refused);
  // Only the change's two strings were moved out above, so its replacement arguments are still
  // intact after the wait.
  if (checked.change->arguments) co_return ToolCallVerdict::proceed_with(std::move(*checked.change->arguments));
  co_return ToolCallVerdict::proceed();
}

}  // namespace zelto::permissions
