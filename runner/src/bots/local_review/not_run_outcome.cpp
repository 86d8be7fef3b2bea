/*
 * Builds the answer for a superseded command: a text with both flags set, and the message made by
 * cutting the template at its "{}".
 */
#include "runner/src/bots/local_review/not_run_outcome.hpp"

namespace zelto::local_review {

NotRunOutcome not_run_outcome(std::string_view text) {
  return NotRunOutcome{.text = std::string(text), .not_run = true, .superseded = true};
}

std::string superseded_command_message(std::string_view summary) {
  // The constant template holds "{}", so `at` is a real position.
  const std::size_t at = superseded_command_text.find("{}");
  std::string out(superseded_command_text.substr(0, at));
  out.append(summary);
  out.append(superseded_command_text.substr(at + 2));
  return out;
}

}  // namespace zelto::local_review
