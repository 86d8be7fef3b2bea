// The answer a tool call gets when its command did not run because the user
// sent a new message instead of answering the permission card. The
// command gate answers with it and may add fields.
#pragma once

#include <string>
#include <string_view>

namespace zelto::local_review {

struct NotRunOutcome {
  std::string text;
  // The command did not run (other refusals, such as a time-out waiting for
  // an answer, set it too).
  bool not_run = false;
  // A new message of the user took the card's place (only this refusal).
  bool superseded = false;

  friend bool operator==(const NotRunOutcome&, const NotRunOutcome&) = default;
};

// For input that was to be typed into a running command.
inline constexpr std::string_view superseded_input_text =
    "The user sent a new message instead of answering, so that input was not typed. Follow that message.";
// For a command; "{}" stands for the summary of the call shown on the card.
inline constexpr std::string_view superseded_command_text =
    "The user sent a new message instead of answering, so {} did not run. Follow that message.";

// The text is copied; both flags are set.
NotRunOutcome not_run_outcome(std::string_view text);

// superseded_command_text with the card's summary in place of "{}".
std::string superseded_command_message(std::string_view summary);

}  // namespace zelto::local_review
