// The card of one tool call of a bot: a one-line caption, a longer text,
// the call's arguments and result, and for `bash` the command's run. The
// "tool" variant of a message body.
#pragma once

#include <optional>
#include <string>

#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/chat/command_run.hpp"

namespace zelto::chat {

struct ToolBody {
  std::string name;     // the tool as the model called it
  std::string summary;  // the caption (card_texts.hpp)
  std::string detail;   // the arguments while running, then the result
  bool is_running = false;
  std::string call_id;  // the model's tool call id; "" when missing
  // As the model gave them (null when missing). Held as a value tree, so its
  // keys are written in byte order: the stored text stays deterministic.
  json::Value arguments;
  std::optional<std::string> result;  // written as null while absent
  bool is_error = false;
  std::optional<std::string> description;     // bash: the call's description line
  std::optional<std::string> target_bot_id;   // message_bot: the bot written to
  std::optional<std::string> script_command;  // codemode: a command the script ran
  std::optional<CommandRun> run;              // bash: the command run

  friend bool operator==(const ToolBody&, const ToolBody&) = default;
};

}  // namespace zelto::chat

namespace zelto::json {
// Writing keeps `result` as null while absent, so a finished card and a
// running one carry the same members; the stored text of a card with a run
// holds the exact bytes `"run":{`, by which the store finds open runs.
template <>
inline constexpr auto fields<chat::ToolBody> = record("Tool",
    field("name", &chat::ToolBody::name),
    field("summary", &chat::ToolBody::summary),
    field("detail", &chat::ToolBody::detail),
    field("is_running", &chat::ToolBody::is_running),
    field("call_id", &chat::ToolBody::call_id, defaulted),
    field("arguments", &chat::ToolBody::arguments, defaulted),
    field("result", &chat::ToolBody::result, null_when_absent),
    field("is_error", &chat::ToolBody::is_error, defaulted),
    field("description", &chat::ToolBody::description),
    field("target_bot_id", &chat::ToolBody::target_bot_id),
    field("script_command", &chat::ToolBody::script_command),
    field("run", &chat::ToolBody::run));
}  // namespace zelto::json
