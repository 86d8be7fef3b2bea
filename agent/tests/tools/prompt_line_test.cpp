/*
 * Tables for two text helpers: one returns the last line of some output if it looks like a
 * question waiting for an answer, the other turns a typed escape into the bytes to send.
 */
#include "agent/src/tools/prompt_line.hpp"

#include <gtest/gtest.h>

#include "agent/src/tools/key_text.hpp"

namespace zelto::tools {
namespace {

// Without a final LF, an ending such as ":", "?" or "$" is enough. After an LF only telling words
// count, such as password, code or yes/no.
TEST(LastLinePrompt, Table) {
  // 300 characters: the colon at the end makes it a prompt, though the cut to 120 then drops it.
  const std::string long_line = std::string(299, 'x') + ":";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> prompt;
  } const cases[] = {
      {"password without LF", "Enter it\nPassword: ", "Password:"},
      {"password with LF, by the words", "Password: \n", "Password:"},
      {"a finished line", "build done\n", std::nullopt},
      {"a last question mark", "Continue?", "Continue?"},
      {"a question mark with LF", "Continue?\n", std::nullopt},
      {"a percentage", "100%", std::nullopt},
      {"a shell prompt", "user@host:~$ ", "user@host:~$"},
      {"yes/no", "Are you sure (yes/no)\n", "Are you sure (yes/no)"},
      {"y/n in any case", "Overwrite [Y/N]\n", "Overwrite [Y/N]"},
      {"a word boundary for code", "barcode\n", std::nullopt},
      {"code as a word", "Enter the code\n", "Enter the code"},
      {"press", "Press any key", "Press any key"},
      {"CR goes with the trim", "Name:\r", "Name:"},
      {"several LFs at the end", "token\n\n\n", "token"},
      {"blank", " \n\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"a long line is cut to 120 characters", long_line, std::string(120, 'x') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_line_prompt(c.text), c.prompt) << c.name;
}

TEST(DecodeKeyText, Table) {
  struct Case {
    std::string typed, sent;
  } const cases[] = {
      {"\\u0003", "\x03"},
      {"\\u0004", "\x04"},
      {"\\u001F", "\x1f"},
      {"\\u007f", "\x7f"},
      {"\\x1b[A", "\x1b[A"},
      {"\\x1b[1;5C", "\x1b[1;5C"},
      {"\\x1b[3~", "\x1b[3~"},
      {"\\u001bOB", "\x1bOB"},
      {"\\u0020", "\\u0020"},
      {"\\u0003x", "\\u0003x"},
      {"x\\u0003", "x\\u0003"},
      {"\\x7F", "\x7f"},
      {"\\x20", "\\x20"},
      {"\x03", "\x03"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_key_text(c.typed), c.sent) << c.typed;
}

}  // namespace
}  // namespace zelto::tools
