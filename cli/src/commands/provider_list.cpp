/*
 * Formats provider status objects as lines of text, one for each array element. A first pass over
 * the array finds the width of the kind column, and a second builds the lines with it. Fields are
 * read leniently, so an odd element still gets a line, with empty text where a value is missing.
 */
#include "cli/src/commands/provider_list.hpp"

#include <algorithm>

#include "agent/src/providers/json_members.hpp"
#include "base/src/text/columns.hpp"

namespace zelto::commands {
namespace {

constexpr std::size_t kind_width = 10;
constexpr std::size_t models_shown = 5;

// Only entries with a text "id" count, both for the list and for the remainder. Seven such models
// and one without an id give five ids followed by ", and 2 more".
std::string model_ids_text(const json::Value& provider) {
  const json::Value* models = provider.find("models");
  if (models == nullptr || !models->is_array()) return {};
  std::string text;
  std::size_t listed = 0;
  std::size_t more = 0;
  for (const json::Value& model : models->as_array()) {
    const std::string* id = agent::string_member(model, "id");
    if (id == nullptr) continue;
    if (listed == models_shown) {
      ++more;
      continue;
    }
    if (listed > 0) text += ", ";
    text += *id;
    ++listed;
  }
  if (more > 0) text += ", and " + std::to_string(more) + " more";
  return text;
}

std::string line_text(const json::Value& provider) {
  const std::string detail = agent::string_or_empty(provider, "detail");
  const std::string* name = agent::string_member(provider, "name");
  // The presence of a name is what selects the longer custom-provider form.
  if (name == nullptr) return detail;
  return *name + " · " + agent::string_or_empty(provider, "api") + " · " + detail + " · " + model_ids_text(provider);
}

}  // namespace

std::string provider_list_text(const json::Value& providers) {
  if (!providers.is_array()) return {};
  // A custom provider's kind is longer than the built-in ones: the column
  // takes the longest, so the names line up.
  std::size_t width = kind_width;
  for (const json::Value& provider : providers.as_array()) {
    // The width never drops below 10; a kind of 14 characters moves the details of every line to
    // the same later column.
    width = std::max(width, text::char_count(agent::string_or_empty(provider, "kind")));
  }
  std::string text;
  for (const json::Value& provider : providers.as_array()) {
    text += text::pad_right(agent::string_or_empty(provider, "kind"), width);
    text += ' ';
    text += line_text(provider);
    text += '\n';
  }
  return text;
}

}  // namespace zelto::commands
