/*
 * Loads the prompt templates from an embedded JSON object once, on first use, and fills their
 * named places. Lookups return views into that one static map, so callers can keep them without
 * copying while the program runs.
 */
#include "runner/src/bots/turn/prompt_texts.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "base/src/json/parse.hpp"
#include "resources/src/resources.hpp"

namespace zelto::turn {
namespace {

const std::map<std::string, std::string, std::less<>>& prompt_texts() {
  // A function-local static is initialized once even when threads race to it. A missing file, bad
  // JSON or a value that is not a string aborts on the first lookup, whichever key was asked for.
  static const std::map<std::string, std::string, std::less<>> texts = [] {
    std::map<std::string, std::string, std::less<>> out;
    const auto file = resources::find("prompts/system_prompt.json");
    if (!file) std::abort();
    auto parsed = json::parse(*file);
    if (!parsed.ok() || !parsed.value().is_object()) std::abort();
    for (const auto& [key, value] : parsed.value().as_object()) {
      if (!value.is_string()) std::abort();
      out.emplace(key, value.as_string());
    }
    return out;
  }();
  return texts;
}

}  // namespace

std::string_view prompt_text(std::string_view key) {
  const auto& texts = prompt_texts();
  const auto found = texts.find(key);
  if (found == texts.end()) std::abort();
  return found->second;
}

std::string fill_text(std::string_view text,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const auto* match = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    out.append(text.substr(at, open - at));
    if (match != values.end()) {
      out.append(match->second);
      at = close + 1;
    } else {
      // Steps over the brace alone, so a place nested behind it is still found: in "{a{name}" the
      // first candidate is "a{name", the next one "name".
      out.push_back('{');
      at = open + 1;
    }
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace zelto::turn
