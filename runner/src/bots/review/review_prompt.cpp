#include "runner/src/bots/review/review_prompt.hpp"

#include <cstdlib>

#include "resources/src/resources.hpp"

namespace zelto::review {
namespace {

struct PromptParts {
  std::string_view prompt;
  std::string_view rule;
};

// The resource is part of the program: a missing or reshaped file is a
// broken build, and aborts.
const PromptParts& prompt_parts() {
  static const PromptParts parts = [] {
    const auto file = resources::find("prompts/auto_review.txt");
    if (!file) std::abort();
    std::string_view text = *file;
    if (text.ends_with('\n')) text.remove_suffix(1);
    const std::size_t last_break = text.rfind("\n\n");
    if (last_break == std::string_view::npos) std::abort();
    return PromptParts{text.substr(0, last_break), text.substr(last_break + 2)};
  }();
  return parts;
}

}  // namespace

std::string_view auto_review_prompt() { return prompt_parts().prompt; }

std::string_view rule_instruction() { return prompt_parts().rule; }

std::string review_system_prompt(bool offer_rule) {
  std::string out(auto_review_prompt());
  if (offer_rule) {
    out += "\n\n";
    out += rule_instruction();
  }
  return out;
}

}  // namespace zelto::review
