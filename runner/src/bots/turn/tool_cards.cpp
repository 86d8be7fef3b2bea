/*
 * Turns the tool events of a running turn into stored chat messages that show each call from start
 * to end. A start handler builds a streaming message, stores it and notes its id under the call id
 * in `progress.cards`; the update and end handlers look it up there, read the message back, change
 * it and store it again, so the card's state lives in the store. An update or end for a call with
 * no entry is ignored. Script cards take their wording from the `calls` list in the result
 * details, while a `bash` card is handed to command_runs to finish. stop_running_cards empties the
 * list, so later events for those calls find nothing.
 */
#include "runner/src/bots/turn/tool_cards.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/src/base/async/clock.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/turn/turn_texts.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"
#include "runner/src/state/records/chat/chat_blob.hpp"

namespace zelto::turn {

namespace {

namespace ae = agent::agent_event;
namespace se = agent::assistant_event;

// Compared exactly with the names in events and in a script's `calls`; a tool renamed elsewhere
// but not here would fall through to the general handling.
constexpr std::string_view bash_tool = "bash";
constexpr std::string_view bash_output_tool = "bash_output";
constexpr std::string_view codemode_tool = "codemode";
constexpr std::string_view message_bot_tool = "message_bot";
constexpr std::string_view web_fetch_tool = "web_fetch";

// Null both when the key is missing and when its value is no string. The pointer leads into
// `value`, so it must not outlive it.
const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member && member->is_string() ? &member->as_string() : nullptr;
}

// Keeps the order of first use and lists a name once, however often it is called.
void note_tool_used(TurnProgress& progress, std::string_view name) {
  if (std::find(progress.tools_used.begin(), progress.tools_used.end(), name) == progress.tools_used.end()) {
    progress.tools_used.emplace_back(name);
  }
}

// An unset catalog labels nothing, which spares the callers a test of their own.
std::optional<std::string> label_of(const ToolCatalogLabel& catalog, std::string_view name) {
  return catalog ? catalog(name) : std::nullopt;
}

// Views into the details the call was read from; an entry must be dropped before those details
// are.
struct ScriptCall {
  std::string_view name;
  std::string_view status;
  const json::Value* call;
};

// Entries that are no objects are skipped. A missing name or status becomes an empty view, and an
// empty status is then passed over by the functions that filter on it. The list's order is kept,
// since the `latest_` functions find the newest call by walking it backwards.
std::vector<ScriptCall> script_calls(const json::Value& details) {
  std::vector<ScriptCall> calls;
  const json::Value* list = details.find("calls");
  if (!list || !list->is_array()) return calls;
  for (const json::Value& call : list->as_array()) {
    if (!call.is_object()) continue;
    const std::string* name = string_member(call, "name");
    const std::string* status = string_member(call, "status");
    calls.push_back({name ? std::string_view(*name) : std::string_view(),
                     status ? std::string_view(*status) : std::string_view(), &call});
  }
  return calls;
}

// Counts a running call too, because the live wording should follow what the script does now.
// script_tool_labels is stricter and takes finished calls only.
bool is_counted_status(std::string_view status) { return status == "ok" || status == "error" || status == "running"; }

// The card of the call, when the turn made one and it can still be read.
struct FoundCard {
  std::string message_id;
  chat::Message message;
};
// The first entry with the id wins, so a repeated call id leads to the oldest card.
std::optional<std::string> card_message_id(const TurnProgress& progress, std::string_view call_id) {
  for (const TurnCard& card : progress.cards) {
    if (card.call_id == call_id) return card.message_id;
  }
  return std::nullopt;
}
// The message found is the caller's own copy: a change to it counts only once it is stored again.
std::optional<FoundCard> find_card(TurnProgress& progress, std::string_view call_id) {
  auto message_id = card_message_id(progress, call_id);
  if (!message_id) return std::nullopt;
  auto message = read_turn_message(progress, *message_id);
  if (!message) return std::nullopt;
  return FoundCard{std::move(*message_id), std::move(*message)};
}

// A string `message` in the details wins over the content. Otherwise the text parts are joined by
// line breaks and other parts skipped: "a", an image and "b" give "a\nb". `first` is tracked apart
// from `text` so that an empty first part still gets its line break.
std::string result_text(const agent::ToolResult& result) {
  if (const std::string* message = string_member(result.details.get(), "message")) return *message;
  std::string text;
  bool first = true;
  for (const auto& part : result.content) {
    const auto* piece = std::get_if<agent::TextPart>(&part);
    if (!piece) continue;
    if (!first) text.push_back('\n');
    text.append(piece->text.view());
    first = false;
  }
  return text;
}

// The arguments are kept twice: as readable text in `detail`, which the result replaces when the
// call ends, and as a value in `arguments`, from which the transcript later rebuilds the call.
chat::ToolBody new_tool_body(std::string_view name, const json::Value& arguments, std::string call_id) {
  chat::ToolBody body;
  body.name = std::string(name);
  body.summary = chat::caption_running_tool(name);
  body.detail = json::write_pretty(arguments);
  body.is_running = true;
  body.call_id = std::move(call_id);
  body.arguments = arguments;
  if (name == bash_tool) {
    if (const std::string* description = string_member(arguments, "description")) {
      body.description = turn::first_line_snippet(*description, card_preview_chars);
    }
    // The run is set even when `command` is missing or no string, then with an empty command. Only
    // this copy is cut to card_command_chars; `arguments` keeps the whole command.
    const std::string* command = string_member(arguments, "command");
    chat::CommandRun run;
    run.command = command ? text::truncate_chars(*command, card_command_chars) : std::string();
    run.state = std::string(chat::run_state::running);
    body.run = std::move(run);
  } else if (name == message_bot_tool) {
    // An id of white space alone leaves the target unset instead of naming a bot with an empty id.
    if (const std::string* bot_id = string_member(arguments, "bot_id")) {
      const std::string_view trimmed = text::trim_unicode(*bot_id);
      if (!trimmed.empty()) body.target_bot_id = std::string(trimmed);
    }
  }
  return body;
}

// The provider reports its own calls with one line of text, not JSON arguments; wrapping it gives
// these cards an `arguments` object like the others.
json::Value web_arguments(std::string_view detail) { return json::Object{{"detail", json::Value(detail)}}; }

}  // namespace

// Storing comes before publishing, so whoever hears of the card can already find it in the store.
void store_new_card(TurnProgress& progress, const chat::Message& message) {
  store_turn_message(progress, message, false);
  roster::publish_stored_copy(*progress.app, roster::message_for_clients(message));
}

// The message must exist before a command can be registered, as the registration needs its id. The
// entry in `progress.cards` comes last and is what lets the later events of the call find the
// card.
void on_tool_start(TurnProgress& progress, const ae::ToolExecutionStart& event) {
  const std::string_view name = event.tool_name.view();
  note_tool_used(progress, name);
  chat::ToolBody body = new_tool_body(name, event.arguments.get(), event.tool_call_id.str());
  // Set only for a real wait: a `wait_seconds` of 0, a negative one or the string "5" leaves it
  // empty, and then no session is handed over.
  std::optional<std::string> waited_session;
  if (name == bash_output_tool) {
    const json::Value* wait = event.arguments->find("wait_seconds");
    if (wait && wait->is_number() && wait->as_f64().value_or(0) > 0) {
      waited_session = requested_session_id(event.arguments.get());
    }
  }
  chat::Message message = roster::new_message(progress.chat_id, progress.author, std::move(body), app::clock(*progress.app));
  // Marks the card as unfinished; the transcript takes complete messages only, so a running call
  // stays out of it.
  message.state = chat::StreamingState{};
  if (name == bash_tool) {
    command_runs::register_command_card(*progress.app, progress.chat_id, progress.bot_id, event.tool_call_id.view(),
                                        message.id);
  }
  if (waited_session) {
    command_runs::hand_over_if_waiting(*progress.app, progress.chat_id, progress.bot_id, *waited_session);
  }
  store_new_card(progress, message);
  progress.cards.push_back({event.tool_call_id.str(), message.id});
}

bool tool_update_may_change_card(const ae::ToolExecutionUpdate& event) { return event.tool_name == codemode_tool; }

// Works out the label and command of the script's newest calls and rewrites the card only when one
// of them differs from what it shows.
void on_tool_update(TurnProgress& progress, const ae::ToolExecutionUpdate& event) {
  if (!tool_update_may_change_card(event)) return;
  auto card = find_card(progress, event.tool_call_id.view());
  if (!card) return;
  auto* body = std::get_if<chat::ToolBody>(&card->message.body);
  // An update that arrives after the card was finished or stopped must not bring it back to
  // running.
  if (!body || !body->is_running) return;
  const json::Value& details = event.partial_result.details.get();
  std::optional<std::string> description = latest_call_label(progress.catalog, details);
  std::optional<std::string> command = latest_command_description(progress.catalog, details);
  // Spares a store write and a publish for each update that would leave the card looking the same.
  if (description == body->description && command == body->script_command) return;
  // A command's description goes before a tool label: with "Build the app" the card reads "Running
  // command: Build the app…", even when `bash` has a label as well.
  if (command) {
    body->summary = "Running command: " + *command + "…";
  } else if (description) {
    body->summary = "Using " + *description + "…";
  } else {
    body->summary = chat::caption_running_tool(event.tool_name.view());
  }
  body->description = std::move(description);
  body->script_command = std::move(command);
  store_new_card(progress, card->message);
}

// Picks the summary by the first case that fits: a script's tool labels, the failure caption, the
// tool's own `summary` detail, the first line of the result, and at last the finished caption.
void on_tool_end(TurnProgress& progress, const ae::ToolExecutionEnd& event) {
  auto message_id = card_message_id(progress, event.tool_call_id.view());
  if (!message_id) return;
  const std::string_view name = event.tool_name.view();
  const json::Value& details = event.result.details.get();
  const std::string text = result_text(event.result);
  std::string summary;
  std::optional<std::string> description;
  std::optional<std::string> command;
  if (name == codemode_tool) {
    description = latest_call_label(progress.catalog, details);
    command = latest_command_description(progress.catalog, details);
    const std::vector<std::string> labels = script_tool_labels(progress.catalog, details);
    // Tools called from inside a script are counted for the turn by label, next to the script
    // tool's own name noted at its start.
    for (const std::string& label : labels) note_tool_used(progress, label);
    summary = script_summary(labels, event.is_error);
  } else if (event.is_error) {
    summary = chat::caption_tool_failed(name);
  } else if (const std::string* given = string_member(details, "summary")) {
    summary = *given;
  } else {
    summary = turn::first_line_snippet(text, card_preview_chars).value_or(chat::caption_tool_finished(name));
  }

  // command_runs gets the summary and the text and finishes the card, so the general path below,
  // which would write the same message, is left out.
  if (name == bash_tool) {
    command_runs::finish_command_card(*progress.app, progress.chat_id, event.tool_call_id.view(), *message_id, summary,
                                      text, event.is_error);
    return;
  }
  auto message = read_turn_message(progress, *message_id);
  if (!message) return;
  // `detail` held the arguments while the call ran and now shows the result; `arguments` is left
  // alone for the transcript.
  if (auto* body = std::get_if<chat::ToolBody>(&message->body)) {
    body->summary = std::move(summary);
    body->detail = text;
    body->is_running = false;
    body->result = text;
    body->is_error = event.is_error;
    if (body->name == codemode_tool) {
      body->description = std::move(description);
      body->script_command = std::move(command);
    }
  }
  message->state = chat::CompleteState{};
  store_turn_message(progress, *message, true);
}

// Works like on_tool_start for a call the provider runs itself, but does not add the name to
// `tools_used`. Every name other than `web_fetch` gets the search wording.
void on_server_tool_start(TurnProgress& progress, const se::ServerToolStart& event) {
  chat::ToolBody body;
  body.name = event.name.str();
  body.summary = std::string(event.name == web_fetch_tool ? reading_the_web_text : searching_the_web_text);
  body.detail = event.detail.str();
  body.is_running = true;
  body.call_id = event.id.str();
  body.arguments = web_arguments(event.detail.view());
  chat::Message message = roster::new_message(progress.chat_id, progress.author, std::move(body), app::clock(*progress.app));
  message.state = chat::StreamingState{};
  store_new_card(progress, message);
  progress.cards.push_back({event.id.str(), message.id});
}

void on_server_tool_end(TurnProgress& progress, const se::ServerToolEnd& event) {
  // Each end takes the first card with its id that has not ended, so two cards sharing an id are
  // finished one after the other. The entry is marked before the message is read, so it is used up
  // even when that read fails.
  const auto waiting = std::ranges::find_if(
      progress.cards, [&](const TurnCard& card) { return !card.ended && card.call_id == event.id.view(); });
  if (waiting == progress.cards.end()) return;
  waiting->ended = true;
  auto message = read_turn_message(progress, waiting->message_id);
  if (!message) return;
  if (auto* body = std::get_if<chat::ToolBody>(&message->body)) {
    // The end event's name and detail replace those given at the start. The provider's summary
    // also serves as the result.
    body->name = event.name.str();
    body->summary = event.summary.str();
    body->result = event.summary.str();
    body->detail = event.detail.str();
    body->arguments = web_arguments(event.detail.view());
    body->is_running = false;
  }
  message->state = chat::CompleteState{};
  store_turn_message(progress, *message, true);
}

// Walks from the newest call back and passes over calls without a label: after a labelled call, a
// running one the catalog does not know leaves the earlier label standing.
std::optional<std::string> latest_call_label(const ToolCatalogLabel& catalog, const json::Value& details) {
  const std::vector<ScriptCall> calls = script_calls(details);
  for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
    if (!is_counted_status(call->status)) continue;
    if (auto label = label_of(catalog, call->name)) return label;
  }
  return std::nullopt;
}

// The newest counted call that is `bash` or has a label decides. A labelled tool after a command
// therefore hides that command, and a `bash` call without a description ends the search instead of
// falling back to an older one.
std::optional<std::string> latest_command_description(const ToolCatalogLabel& catalog, const json::Value& details) {
  const std::vector<ScriptCall> calls = script_calls(details);
  for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
    if (!is_counted_status(call->status)) continue;
    if (call->name == bash_tool) {
      const std::string* description = string_member(*call->call, "description");
      return description ? turn::first_line_snippet(*description, card_preview_chars) : std::nullopt;
    }
    if (label_of(catalog, call->name)) return std::nullopt;
  }
  return std::nullopt;
}

// Takes finished calls, failed ones included. Duplicates are judged by label, so two tools that
// share one appear once, at the place of the first.
std::vector<std::string> script_tool_labels(const ToolCatalogLabel& catalog, const json::Value& details) {
  std::vector<std::string> labels;
  for (const ScriptCall& call : script_calls(details)) {
    if (call.status != "ok" && call.status != "error") continue;
    auto label = label_of(catalog, call.name);
    if (label && std::find(labels.begin(), labels.end(), *label) == labels.end()) labels.push_back(std::move(*label));
  }
  return labels;
}

// `failed` matters only without labels. For three labels the default case names the first and
// counts the rest: "Used A and 2 more".
std::string script_summary(const std::vector<std::string>& labels, bool failed) {
  switch (labels.size()) {
    case 0:
      return failed ? "The script failed" : "Ran a script";
    case 1:
      return "Used " + labels[0];
    case 2:
      return "Used " + labels[0] + " and " + labels[1];
    default:
      return "Used " + labels[0] + " and " + std::to_string(labels.size() - 1) + " more";
  }
}

// A blank string gives an empty id, not an absent one; only a missing or non-string argument gives
// nothing.
std::optional<std::string> requested_session_id(const json::Value& arguments) {
  const std::string* session = string_member(arguments, "session_id");
  if (!session) return std::nullopt;
  return std::string(text::trim_unicode(*session));
}

// Emptying the list first means the turn no longer knows any of these cards while they are being
// stopped.
void stop_running_cards(TurnProgress& progress) {
  std::vector<TurnCard> cards = std::exchange(progress.cards, {});
  for (const TurnCard& card : cards) {
    auto message = read_turn_message(progress, card.message_id);
    if (!message) continue;
    auto* body = std::get_if<chat::ToolBody>(&message->body);
    if (!body || !body->is_running) {
      // Finished, but still stored as streaming: the turn is over, so is
      // the card.
      if (std::holds_alternative<chat::StreamingState>(message->state)) {
        message->state = chat::CompleteState{};
        store_turn_message(progress, *message, true);
      }
      continue;
    }
    body->is_running = false;
    body->summary = std::string(chat::outcome_stopped);
    message->state = chat::CompleteState{};
    store_turn_message(progress, *message, true);
    // Done after the card is stored as stopped. Only `bash` cards have a command run behind them.
    if (body->name == bash_tool) {
      command_runs::stop_unstarted_command_run(*progress.app, progress.chat_id, card.call_id, card.message_id);
    }
  }
  // Comes last, once unstarted commands are stopped, and runs even when the turn had no cards.
  command_runs::hand_over_turn_runs(*progress.app, progress.chat_id, progress.bot_id);
}

}  // namespace zelto::turn
