// The path of an action a bot may not take on its own and that local review
// never passes: a saved Auto-review rule or Auto-review may allow it,
// otherwise the user is asked on a permission card naming the action, and
// with nobody to ask (a routine's run) it is refused.
#pragma once

#include <optional>
#include <string>

#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/bots/permissions/tool_call_check.hpp"

namespace zelto::permissions {

struct LeaveAsk {
  // What Auto-review is told the action does.
  std::string description;
  // The arguments Auto-review weighs and the card shows.
  json::Value arguments;
  // The card's one line ("Write ~/notes.txt").
  std::string summary;
  // What the refusals name ("write there", "edit_bot").
  std::string action;
  // What a refusal with nobody to ask names ("write of ~/notes.txt") and
  // what it tells the bot to report ("change", "do").
  std::string subject;
  std::string report = "do";
  // What the model is told to do after a new message came instead of an
  // answer.
  std::string after_superseded;
};

// None when the action may go ahead (the call's leave for an outside write
// is the caller's to record); else the refusal the model reads.
Task<std::optional<ToolCallVerdict>> ask_user_leave(const ToolCallCheck& call, LeaveAsk ask);

}  // namespace zelto::permissions
