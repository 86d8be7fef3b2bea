// The fixed system prompt of every auto-review, read from the embedded
// prompts/auto_review.txt: seven paragraphs of prompt, then the one paragraph
// that asks for a rule, each pair parted by an empty line.
#pragma once

#include <string>
#include <string_view>

namespace zelto::review {

// The seven paragraphs joined by two line feeds, with no line feed after.
std::string_view auto_review_prompt();
// The paragraph added when the check offers a rule.
std::string_view rule_instruction();

// The prompt, and with `offer_rule` two line feeds and the rule instruction.
std::string review_system_prompt(bool offer_rule);

}  // namespace zelto::review
