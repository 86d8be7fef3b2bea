// What the built program did when a test ran it through the shell, and the
// quoting that passes a word to that shell unchanged.
#pragma once

#include <string>

namespace zelto::testing {

struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

// The word in single quotes, each ' inside written as '\''.
std::string shell_quoted(const std::string& word);

}  // namespace zelto::testing
