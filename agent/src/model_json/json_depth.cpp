/*
 * Counts bracket nesting in one pass over the bytes, with no stack and no check that an opening
 * and closing bracket match in kind.
 */
#include "agent/src/model_json/json_depth.hpp"

#include <algorithm>

namespace zelto::agent {

int json_text_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Skipped at depth 0, so "]][" still gives 1.
      --depth;
    }
  }
  return deepest;
}

}  // namespace zelto::agent
