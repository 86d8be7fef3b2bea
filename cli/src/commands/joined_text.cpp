/*
 * Appends the parts in order to one string, testing the output so far before each separator.
 */
#include "cli/src/commands/joined_text.hpp"

namespace zelto::commands {

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string text;
  for (const std::string& part : texts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

}  // namespace zelto::commands
