/*
 * Flattens a tool's text parts and maps a finished call onto what the script's promise gets, with
 * a stock message when a blocked or failed tool gave no text.
 */
#include "agent/src/codemode/call_outcome.hpp"

#include <fmt/format.h>

#include "base/src/json/write.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::codemode {

std::string result_text(const agent::ToolResult& result) {
  std::string text;
  // A flag rather than text.empty() decides on the separator, so an empty first part still counts:
  // "" and "b" give "\nb".
  bool first = true;
  for (const agent::ContentPart& part : result.content) {
    if (const auto* t = std::get_if<agent::TextPart>(&part)) {
      if (!first) text += "\n";
      text += t->text.view();
      first = false;
    }
  }
  return text;
}

CallOutcome result_for_script(const agent::Tool& tool, const agent::ToolCallOutcome& outcome) {
  std::string text = result_text(outcome.result);
  // Blankness only picks the stock message; text with any content is passed on untrimmed.
  bool blank = text::trim_unicode(text).empty();
  if (outcome.blocked) {
    return {CallOutcome::Kind::blocked, blank ? fmt::format("{} was not allowed", tool.name()) : text,
            outcome.result.terminate};
  }
  if (tool.output_schema() && outcome.result.structured) {
    return CallOutcome::resolved(json::write_compact(outcome.result.structured->get()));
  }
  if (outcome.is_error) return CallOutcome::rejected(blank ? fmt::format("Tool \"{}\" failed", tool.name()) : text);
  return CallOutcome::resolved(json::write_compact(json::Value(std::move(text))));
}

}  // namespace zelto::codemode
