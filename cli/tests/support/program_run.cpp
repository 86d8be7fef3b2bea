/*
 * Wraps a word in single quotes: it's becomes 'it'\''s', an empty word becomes ''.
 */
#include "cli/tests/support/program_run.hpp"

namespace zelto::testing {

std::string shell_quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace zelto::testing
