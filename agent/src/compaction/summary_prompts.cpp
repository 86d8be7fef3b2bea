/*
 * Assembles the variable parts of the prompts around the fixed texts, in the order the model reads
 * them.
 */
#include "agent/src/compaction/summary_prompts.hpp"

#include "base/src/text/white_space.hpp"

namespace zelto::agent {

std::string focus_suffix(const std::optional<std::string>& focus) {
  if (!focus) return {};
  const std::string_view trimmed = text::trim_unicode(*focus);
  if (trimmed.empty()) return {};
  std::string suffix(kFocusPrefix);
  suffix += trimmed;
  return suffix;
}

std::string checkpoint_request_text(std::string_view cut_description, bool opens_with_summary,
                                    const std::optional<std::string>& focus) {
  constexpr std::string_view placeholder = "{}";
  // The description is spliced in by position and not by a formatter, so braces in it, as in tool
  // arguments, stay literal. The opening must contain the marker, as the position is used
  // unchecked.
  const std::size_t at = kCheckpointOpening.find(placeholder);
  std::string text(kCheckpointOpening.substr(0, at));
  text += cut_description;
  text += kCheckpointOpening.substr(at + placeholder.size());
  if (opens_with_summary) text += kOpensWithSummarySentence;
  text += kAnswerWithSummaryAlone;
  text += kFirstSummaryPrompt;
  text += focus_suffix(focus);
  return text;
}

}  // namespace zelto::agent
