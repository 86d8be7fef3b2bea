#include "runner/src/bots/review/review_labels.hpp"

#include <array>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/quote_text.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::review {
namespace {

constexpr std::array<std::string_view, 3> labels = {user_label, runner_label, "A bot"};

// A label, or a label with the note of the user's files ("User (with a
// file)"), or anything with the colon that ends a line's label.
bool reads_as_label(std::string_view name) {
  const std::string_view trimmed = text::trim_unicode(name);
  if (trimmed.find(':') != std::string_view::npos) return true;
  for (const std::string_view label : labels) {
    if (text::equal_ignoring_ascii_case(trimmed, label)) return true;
  }
  const std::string_view head = trimmed.substr(0, user_label.size());
  return text::equal_ignoring_ascii_case(head, user_label) &&
         text::trim_unicode(trimmed.substr(head.size())).starts_with('(');
}

}  // namespace

std::optional<std::string> refused_bot_name(std::string_view name) {
  if (!text::is_printable_text(name)) {
    return std::string("A bot's name cannot hold line breaks, tabs or other characters that do not print");
  }
  if (reads_as_label(name)) {
    return text::quote_text(name) + " cannot be a bot's name: it reads as the user or the Runner. Pick another name.";
  }
  return std::nullopt;
}

std::string shown_bot_name(std::string_view name) {
  if (text::is_printable_text(name) && !reads_as_label(name)) {
    return std::string(name);
  }
  return text::quote_text(name);
}

}  // namespace zelto::review
