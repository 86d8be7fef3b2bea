/*
 * Decides whether a bot's shell command, or input typed into a running one, may go ahead, and with
 * which arguments. A command can pass local review, which confines it; otherwise Auto-review
 * judges it, and what that does not allow is put to the user, or refused when the call is
 * unattended. Typed input skips local review but follows the same path after it. When a command
 * has a run card in the chat, the card is updated at each stage and carries the question itself;
 * without one a separate permission card is posted.
 */
#include "runner/src/bots/permissions/command_gate.hpp"

#include <iterator>
#include <utility>
#include <variant>

#include "base/src/base/async/blocking.hpp"
#include "agent/src/tools/bash_session.hpp"
#include "agent/src/tools/command_confinement.hpp"
#include "agent/src/tools/key_text.hpp"
#include "base/src/base/uuid.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/local_review/confinement_policy.hpp"
#include "runner/src/bots/local_review/confinement_support.hpp"
#include "runner/src/bots/local_review/folder_check.hpp"
#include "runner/src/bots/local_review/read_only_command.hpp"
#include "runner/src/bots/permissions/permission_requests.hpp"
#include "runner/src/bots/review/review_model_check.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/devices/push/notice_text.hpp"
#include "runner/src/plugins/mcp_tools/sign_in_cards.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"
#include "runner/src/state/records/chat/command_run.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/secrets/key_file.hpp"

namespace zelto::permissions {
namespace {

constexpr char ctrl_c = '\x03';

// Auto-review's ask, when it asked; none when it was off.
struct ReviewAsk {
  // False when Auto-review gave no ask of its own. check_bash then offers a rule naming the
  // command, whereas a real ask without a rule stays without one.
  bool reviewed = false;
  std::optional<std::string> reason;
  std::optional<std::string> rule;
};

// A missing argument, one of another type, or arguments that are no object all give the empty
// string.
std::string string_argument(const json::Value& arguments, std::string_view name) {
  const json::Value* value = arguments.is_object() ? arguments.find(name) : nullptr;
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// Resolves links so that folders can be compared by their real place. A path that cannot be
// resolved, such as one that does not exist yet, is kept as given rather than dropped.
std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical;
}

std::string unanswered_reason(const ReviewAsk& ask) {
  return ask.reason ? *ask.reason : std::string(auto_review_off_command_reason);
}

// Translates the outcome into the run card's own decision type; `superseded` becomes `dismissed`.
// A value outside the enum counts as denied.
command_runs::PermissionDecision run_decision(PermissionOutcome outcome) {
  switch (outcome) {
    case PermissionOutcome::allow: return command_runs::PermissionDecision::allowed;
    case PermissionOutcome::always: return command_runs::PermissionDecision::always;
    case PermissionOutcome::deny: return command_runs::PermissionDecision::denied;
    case PermissionOutcome::expired: return command_runs::PermissionDecision::expired;
    case PermissionOutcome::superseded: return command_runs::PermissionDecision::dismissed;
  }
  return command_runs::PermissionDecision::denied;
}

// Gathers the places a confinement has to know about. The runtime folder and the SSH agent socket
// are set only when their environment variables exist, and the key file's place follows
// XDG_CONFIG_HOME as well as the home folder.
local_review::ConfinedPlaces confined_places(app::App& app, std::vector<std::filesystem::path> data_folders,
                                            const std::optional<std::filesystem::path>& home) {
  local_review::ConfinedPlaces places;
  places.data_folders = std::move(data_folders);
  places.home = home;
  places.key_file = secrets::key_file_path(app::variable(app, "XDG_CONFIG_HOME"), home);
  if (std::optional<std::string> runtime = app::variable(app, "XDG_RUNTIME_DIR")) places.runtime_folder = *runtime;
  if (std::optional<std::string> agent = app::variable(app, "SSH_AUTH_SOCK")) places.ssh_agent_socket = *agent;
  return places;
}

json::Value without_confinement(json::Value arguments) {
  if (arguments.is_object()) arguments.as_object().erase(tools::confinement_argument);
  return arguments;
}

// The confinement the model may have put in its arguments is removed before the one decided here
// is set, so the model cannot choose its own. The verdict carries the changed arguments, which is
// how check_command_call recognises a confined call.
ToolCallVerdict confined_call(const json::Value& arguments, const tools::CommandConfinement& confinement) {
  json::Value confined = without_confinement(arguments);
  if (confined.is_object())
    confined.as_object().set(std::string(tools::confinement_argument), tools::confinement_to_json(confinement));
  return ToolCallVerdict::proceed_with(std::move(confined));
}

// Auto-review's verdict: allowed (true), or what the user is to be asked.
Task<std::variant<bool, ReviewAsk>> review_call(const ToolCallCheck& call, std::string tool, std::string service,
                                                std::string description, json::Value arguments, bool offer_rule) {
  review::AutoReviewInput input = review_input(call, std::move(service), std::move(tool), std::move(description),
                                       std::move(arguments), offer_rule);
  Task<review::ReviewOutcome> review = review_action(call, std::move(input));
  review::ReviewOutcome outcome = co_await std::move(review);
  // The variant's bool is only ever true; anything but an allowance comes back as a ReviewAsk. An
  // outcome that is neither Allow nor Ask leaves that ask empty, with `reviewed` false, so it
  // still leads to the user.
  if (std::holds_alternative<review::review_outcome::Allow>(outcome)) co_return true;
  ReviewAsk ask;
  if (const auto* asked = std::get_if<review::review_outcome::Ask>(&outcome)) {
    ask.reviewed = true;
    ask.reason = asked->reason;
    ask.rule = asked->rule;
  }
  co_return ask;
}

bool auto_review_on(app::App& app) { return roster::auto_review_settings(app).is_enabled; }

// Each call makes a rule with a fresh id, so call it once for each rule to be kept. Without a rule
// text there is nothing to keep.
std::optional<roster::AutoReviewRule> command_rule(const ReviewAsk& ask) {
  if (!ask.rule) return std::nullopt;
  return roster::AutoReviewRule{random_uuid(), *ask.rule, std::string(roster::review_allow), std::nullopt};
}

// Asks on the command's own run card: the same request, the run's states.
Task<PermissionOutcome> ask_on_run_card(const ToolCallCheck& call, const std::string& card_id, const ReviewAsk& ask) {
  app::App& app = *call.app;
  // A call cancelled before the question is put settles its card as denied, so the card does not
  // stay in the checking state.
  if (call.cancel.is_cancelled()) {
    co_await run_blocking([&] {
      command_runs::apply_permission_decision(app, call.chat_id, card_id, command_runs::PermissionDecision::denied,
                                              call.cancel);
    });
    co_return PermissionOutcome::deny;
  }
  // Registered before the card turns to asking, so that an answer given as soon as the card shows
  // has a request to reach. When no request can be registered, the card is closed as dismissed and
  // the caller is told the question was superseded.
  auto answer = register_permission_request(app, card_id, call.chat_id, call.steering_waiting);
  if (!answer) {
    co_await run_blocking([&] {
      command_runs::apply_permission_decision(app, call.chat_id, card_id, command_runs::PermissionDecision::dismissed,
                                              call.cancel);
    });
    co_return PermissionOutcome::superseded;
  }
  // The card is read back after the update, in the same blocking step, so that the notice is built
  // from the message in its asking state.
  std::optional<chat::Message> card = co_await run_blocking([&] {
    command_runs::update_command_run(app, call.chat_id, card_id, [&](chat::CommandRun& run) {
      run.state = std::string(chat::run_state::asking);
      run.reason = ask.reason;
      run.rule = ask.rule;
    });
    return roster::read_transcript_message(app, call.chat_id, card_id);
  });
  // Without a stored message there is nothing to push, but the wait below goes on.
  if (card) {
    Task<void> pushing = mcp_tools::push_attention_notice(call.app, std::move(*card));
    co_await std::move(pushing);
  }
  Task<PermissionOutcome> waiting = wait_for_permission(app, card_id, std::move(*answer), call.cancel);
  const PermissionOutcome outcome = co_await std::move(waiting);
  co_await run_blocking([&] {
    // "Always" stores the offered rule before the card is settled. If none was offered, nothing is
    // stored and the answer counts for this run alone.
    if (outcome == PermissionOutcome::always) {
      if (std::optional<roster::AutoReviewRule> rule = command_rule(ask)) (void)roster::add_auto_review_rule(app, *rule);
    }
    command_runs::apply_permission_decision(app, call.chat_id, card_id, run_decision(outcome), call.cancel);
  });
  co_return outcome;
}

// Fills the parts that commands and typed input share. The rule is left out on purpose of both the
// card and the request; check_bash adds it afterwards, and check_bash_input offers none.
PermissionAsk computer_card(const ToolCallCheck& call, std::string runner_name, std::string tool, std::string summary,
                            json::Value arguments, const ReviewAsk& ask) {
  PermissionAsk request;
  request.card.plugin_id = std::string(chat::computer_plugin_id);
  request.card.plugin_name = std::move(runner_name);
  request.card.tool = std::move(tool);
  request.card.summary = std::move(summary);
  request.card.arguments = std::move(arguments);
  request.card.reason = ask.reason;
  request.chat_id = call.chat_id;
  request.bot_id = call.bot.id;
  request.cancel = call.cancel;
  request.steering_waiting = call.steering_waiting;
  return request;
}

// Goes from the cheapest judge to the most costly: local review, Auto-review, then the user. The
// first to allow the command ends the check.
Task<ToolCallVerdict> check_bash(const ToolCallCheck& call) {
  app::App& app = *call.app;
  const std::string command = string_argument(call.arguments, "command");
  const std::filesystem::path working_folder = canonical_or_given(call.working_folder);
  const std::optional<std::filesystem::path> home = turn::user_home_folder(app);

  // What local review passes runs confined to what its verdict promised;
  // where nothing can be confined it passes nothing.
  const bool confinable = auto_review_on(app) && co_await local_review::command_confinement_available(app);
  // With Auto-review off nothing passes locally, so even a plain listing is put to the user.
  // Support for confinement is not looked up in that case.
  if (confinable) {
    const std::vector<std::filesystem::path> data_folders = protected_folders(app::home(app), home);
    const local_review::ConfinedPlaces confined = confined_places(app, data_folders, home);
    local_review::ReadOnlyPlaces places{home, app::home(app), working_folder, app::variable(app, "XDG_CONFIG_HOME")};
    // The read-only test comes first because its confinement is made for commands that only look.
    // A command that fails it can still pass as one that stays within the working folder.
    if (local_review::is_read_only_command(command, places))
      co_return confined_call(call.arguments, local_review::read_only_confinement(confined));
    if (local_review::review_command_locally(command, working_folder, data_folders, home)) {
      // When no workspace confinement can be made, the local pass is not used and the command goes
      // on to Auto-review.
      if (auto confinement = local_review::workspace_confinement(confined, working_folder))
        co_return confined_call(call.arguments, std::move(*confinement));
    }
  }

  const std::string runner_name = gate_runner_name(app, call.bot);
  // Not every call has a run card, so each later update checks for one.
  const std::optional<std::string> card_id = command_runs::command_card_id(app, call.chat_id, call.call_id);
  if (card_id) {
    co_await run_blocking([&] {
      command_runs::update_command_run(app, call.chat_id, *card_id,
                                       [&](chat::CommandRun& run) { command_runs::mark_run_checking(run, runner_name); });
    });
  }

  json::Value reviewed_arguments = call.arguments;
  // The description is the model's own account of the command; the reviewer gets the command
  // without it.
  if (reviewed_arguments.is_object()) reviewed_arguments.as_object().erase("description");
  // Tells the reviewer the full reach of the command, because one allowed from here on runs
  // without confinement.
  std::string description = "Run this shell command as the user on " + runner_name +
                            ", with full filesystem, process, credential, and network access. Working directory: " +
                            shorten_home_path(working_folder, home) + ".";
  std::string tool(bash_tool);
  std::string service = runner_name;
  Task<std::variant<bool, ReviewAsk>> review = review_call(call, std::move(tool), std::move(service),
                                                           std::move(description), std::move(reviewed_arguments), true);
  auto verdict = co_await std::move(review);
  if (std::holds_alternative<bool>(verdict)) {
    if (card_id) {
      co_await run_blocking(
          [&] { command_runs::update_command_run(app, call.chat_id, *card_id, command_runs::mark_run_allowed); });
    }
    co_return ToolCallVerdict::proceed();
  }
  const ReviewAsk& ask = std::get<ReviewAsk>(verdict);

  // With nobody to answer, no request is made, as it could only wait. The card is marked denied
  // with its own outcome, and the bot is told which rule, if any, would let the command through
  // next time.
  if (call.unattended) {
    if (card_id) {
      co_await run_blocking([&] {
        command_runs::update_command_run(app, call.chat_id, *card_id, [&](chat::CommandRun& run) {
          run.state = std::string(chat::run_state::denied);
          run.reason = ask.reason;
          run.outcome = std::string(chat::outcome_nobody_to_ask);
        });
      });
    }
    std::string text = "bash needs the user's permission (" + unanswered_reason(ask) +
                       "), and nobody is here to give it. Report what you would do; the user can add an Auto-review "
                       "rule allowing it" +
                       (ask.rule ? ", such as \u201c" + *ask.rule + "\u201d" : std::string()) + ".";
    co_return ToolCallVerdict::refuse(std::move(text));
  }

  // Unreviewed (Auto-review off, or no verdict), the card still offers a
  // rule naming the command, so that "always" keeps one for Auto-review.
  ReviewAsk offered = ask;
  if (!offered.reviewed && !offered.rule) offered.rule = unreviewed_command_rule(command);
  PermissionOutcome outcome = PermissionOutcome::deny;
  if (card_id) {
    Task<PermissionOutcome> asking = ask_on_run_card(call, *card_id, offered);
    outcome = co_await std::move(asking);
  } else {
    // Without a run card the rule goes in twice: as text for the card to show, and as a complete
    // rule for the request. ask_on_run_card instead stores the rule itself.
    PermissionAsk request = computer_card(call, runner_name, std::string(bash_tool), command_summary(command),
                                          call.arguments, offered);
    request.card.rule = offered.rule;
    request.offered_rule = command_rule(offered);
    Task<PermissionOutcome> asking = ask_permission(call.app, std::move(request));
    outcome = co_await std::move(asking);
  }
  // The refusals differ because the bot should act differently: after a denial it asks what is
  // wanted, after silence it stops, and after a new message it follows that message.
  switch (outcome) {
    case PermissionOutcome::allow:
    case PermissionOutcome::always: co_return ToolCallVerdict::proceed();
    case PermissionOutcome::deny:
      co_return ToolCallVerdict::refuse("The user did not allow bash. Do not retry it; ask what they want instead.");
    case PermissionOutcome::expired:
      co_return ToolCallVerdict::refuse(
          "Nobody answered the permission request for bash in time. Say what you needed and stop.");
    case PermissionOutcome::superseded:
      co_return ToolCallVerdict::refuse(
          "The user sent a new message instead of answering, so bash did not run. Follow that message; run the "
          "command again only if it still fits.",
          true);
  }
  co_return ToolCallVerdict::proceed();
}

Task<ToolCallVerdict> check_bash_input(const ToolCallCheck& call) {
  app::App& app = *call.app;
  const std::string input = string_argument(call.arguments, "text");
  const json::Value* enter_value = call.arguments.is_object() ? call.arguments.find("enter") : nullptr;
  // Enter counts as pressed unless the argument is the boolean false; a missing value or one of
  // another type means true.
  const bool enter = enter_value != nullptr && enter_value->is_bool() ? enter_value->as_bool() : true;
  // A lone Ctrl-C passes without review, so a bot can stop its command even when nobody is there;
  // the unattended refusal below relies on this. Ctrl-C together with other characters is reviewed
  // like any input.
  if (tools::decode_key_text(input) == std::string(1, ctrl_c)) co_return ToolCallVerdict::proceed();

  const std::string session_id(text::trim_unicode(string_argument(call.arguments, "session_id")));
  const std::optional<std::string> command = command_of_session(app, call.chat_id, call.bot.id, session_id);
  // When no session of this chat and bot has the id, there is no command to judge the input
  // against, and the call goes on unreviewed.
  if (!command) co_return ToolCallVerdict::proceed();

  const std::string runner_name = gate_runner_name(app, call.bot);
  // The reviewer sees the command together with the input, since a "y" means nothing without the
  // question it answers. The same object is later shown on the user's card.
  json::Object typed{{"command", *command}, {"input", input}, {"enter", enter}};
  std::string description = "Type input into a command already running as the user on " + runner_name +
                            ", with full filesystem, process, credential, and network access. The command reads the "
                            "input exactly as typed, followed by Enter unless enter is false.";
  std::string tool(bash_input_tool);
  std::string service = runner_name;
  json::Value reviewed(typed);
  // The last argument asks for no rule: typed input has meaning only within its own session.
  Task<std::variant<bool, ReviewAsk>> review =
      review_call(call, std::move(tool), std::move(service), std::move(description), reviewed, false);
  auto verdict = co_await std::move(review);
  if (std::holds_alternative<bool>(verdict)) co_return ToolCallVerdict::proceed();
  const ReviewAsk& ask = std::get<ReviewAsk>(verdict);

  if (call.unattended) {
    co_return ToolCallVerdict::refuse("bash_input needs the user's permission (" + unanswered_reason(ask) +
                                      "), and nobody is here to give it. Stop the command with bash_input and "
                                      "\"\\u0003\", and report what it asked.");
  }
  std::string summary = "Type \u201c" + text::truncate_chars(input, typed_input_summary_chars) + "\u201d into " +
                        command_summary(*command);
  PermissionAsk request =
      computer_card(call, runner_name, std::string(bash_input_tool), std::move(summary), std::move(reviewed), ask);
  Task<PermissionOutcome> asking = ask_permission(call.app, std::move(request));
  const PermissionOutcome outcome = co_await std::move(asking);
  switch (outcome) {
    // No rule was offered, so "always" lets this one input through just as "allow" does.
    case PermissionOutcome::allow:
    case PermissionOutcome::always: co_return ToolCallVerdict::proceed();
    case PermissionOutcome::deny:
      co_return ToolCallVerdict::refuse(
          "The user did not allow that input. Do not retry it; ask what they want instead.");
    case PermissionOutcome::expired:
      co_return ToolCallVerdict::refuse(
          "Nobody answered the permission request for bash_input in time. Say what you needed and stop.");
    case PermissionOutcome::superseded:
      co_return ToolCallVerdict::refuse(
          "The user sent a new message instead of answering, so that input was not typed. Follow that message.", true);
  }
  co_return ToolCallVerdict::proceed();
}

}  // namespace

std::string unreviewed_command_rule(std::string_view command) {
  return "run the command \u201c" + push::cut_notice_body(command, command_summary_chars) + "\u201d";
}

std::string command_summary(std::string_view command) {
  return "$ " + push::cut_notice_body(command, command_summary_chars);
}

// Compares whole path parts, not characters: with the home /home/u, /home/u/work becomes ~/work
// and /home/u itself becomes ~, while /home/u2 stays as it is. A path shorter than the home folder
// is also returned unchanged.
std::string shorten_home_path(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home) {
  if (!home || home->empty()) return path.string();
  auto at = path.begin();
  for (auto part = home->begin(); part != home->end(); ++part, ++at) {
    if (part->empty() && std::next(part) == home->end()) break;  // a trailing slash of the home folder
    if (at == path.end() || *at != *part) return path.string();
  }
  std::filesystem::path rest;
  for (; at != path.end(); ++at) {
    // A trailing slash shows up as an empty last part, which is skipped so that /home/u/ gives ~
    // as well.
    if (!at->empty()) rest /= *at;
  }
  return rest.empty() ? std::string("~") : "~/" + rest.string();
}

bool contains_path(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
  for (const std::filesystem::path& known : paths) {
    if (known.compare(path) == 0) return true;
  }
  return false;
}

// Lists the data folders to protect, each one once. Duplicates are looked for after links are
// resolved, so a data folder that is itself ~/.zelto, or a link to it, is listed a single time.
// Without a home folder only the given data folder remains.
std::vector<std::filesystem::path> protected_folders(const std::filesystem::path& data_folder,
                                                     const std::optional<std::filesystem::path>& home) {
  std::vector<std::filesystem::path> candidates;
  if (home) {
    candidates.push_back(*home / ".zelto");
    candidates.push_back(*home / ".zelto-dev");
  }
  candidates.push_back(data_folder);
  std::vector<std::filesystem::path> folders;
  for (const std::filesystem::path& candidate : candidates) {
    std::filesystem::path folder = canonical_or_given(candidate);
    if (!contains_path(folders, folder)) folders.push_back(std::move(folder));
  }
  return folders;
}

std::optional<std::string> command_of_session(app::App& app, std::string_view chat_id, std::string_view bot_id,
                                              std::string_view session_id) {
  std::shared_ptr<tools::BashSession> session = command_runs::find_command_session(app, chat_id, bot_id, session_id);
  if (!session) return std::nullopt;
  return session->command();
}

// Prefers the device this Runner is signed in as and falls back to the bot's runner id; a device
// that is not found gets the general name.
std::string gate_runner_name(app::App& app, const roster::Bot& bot) {
  const std::optional<std::string> device_id = identity::this_device_id(app);
  const std::optional<roster::Device> device = roster::find_device(app, device_id ? *device_id : bot.runner_id);
  return device ? device->name : std::string(chat::this_runner);
}

// The entry point for tool calls: bash and bash_input are checked, and other tools proceed
// untouched. A verdict that already has arguments comes from local review, and its confinement
// must stay.
Task<ToolCallVerdict> check_command_call(const ToolCallCheck& call) {
  if (call.tool_name == bash_tool) {
    ToolCallVerdict verdict = co_await check_bash(call);
    // A command someone allowed runs with the user's rights, whatever
    // confinement the model's call named.
    if (verdict.proceeds() && !verdict.arguments && call.arguments.find(tools::confinement_argument) != nullptr)
      verdict.arguments = without_confinement(call.arguments);
    co_return verdict;
  }
  if (call.tool_name == bash_input_tool) co_return co_await check_bash_input(call);
  co_return ToolCallVerdict::proceed();
}

}  // namespace zelto::permissions
