// Outside check of the reader: on texts made only of quotes, backslashes,
// `$(`, backticks and `$((`, `incomplete` is what bash reports as an
// unexpected end of file. `bash -n -c` parses the text and its `$(` bodies
// but not backtick bodies, which bash parses when it runs them; so a text
// with a backtick that `bash -n` accepts is also run, with no PATH and in
// an empty folder (no program can be found, and the text names none). A
// text that ends in a backslash is left out: bash reads a last backslash as
// itself, where the reader refuses it as an open escape;
// so is a text with two backslashes before a backtick, which leaves a
// backtick body ending in a backslash.
// Where bash stops at another syntax error first (`\$((` is a word and then
// "(", a syntax error), it says nothing about the end of the text; such
// texts are counted and left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/tests/support/shell_command.hpp"
#include "runner/src/bots/local_review/command_segments.hpp"

namespace zelto::local_review {
namespace {

const std::vector<std::string> pieces = {"\"", "'", "\\", "$(", "`", "$(("};

bool is_compared(const std::string& text) {
  return !text.empty() && text.back() != '\\' && text.find("\\\\`") == std::string::npos;
}

void add_all(std::vector<std::string>& texts, const std::string& prefix, int length) {
  if (length == 0) {
    if (is_compared(prefix)) texts.push_back(prefix);
    return;
  }
  for (const std::string& piece : pieces) add_all(texts, prefix + piece, length - 1);
}

std::vector<std::string> generated_texts() {
  std::vector<std::string> texts;
  for (int length = 1; length <= 4; ++length) add_all(texts, "", length);
  std::mt19937 random(59);
  std::uniform_int_distribution<int> length_of(5, 12);
  std::uniform_int_distribution<std::size_t> piece_of(0, pieces.size() - 1);
  for (int n = 0; n < 600; ++n) {
    std::string text;
    for (int k = length_of(random); k > 0; --k) text += pieces[piece_of(random)];
    if (is_compared(text)) texts.push_back(text);
  }
  return texts;
}

constexpr std::string_view oracle_script = R"script(
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# 1: an unexpected end of file; 2: another syntax error first; 0: neither.
verdict() {
  case "$1" in
    *"unexpected EOF"* | *"unexpected end of file"*) echo 1 ;;
    *"syntax error"*) echo 2 ;;
    *) echo 0 ;;
  esac
}
while IFS= read -r -d '' c; do
  answer=$(verdict "$(bash -n -c "$c" 2>&1)")
  case "$answer$c" in 0*'`'*) ;; *) echo "$answer"; continue ;; esac
  verdict "$(cd "$scratch" && timeout 5 env -i PATH=/nonexistent /bin/bash -c "$c" </dev/null 2>&1)"
done
)script";

TEST(IncompleteMatchesBash, OnGeneratedTexts) {
  const std::vector<std::string> texts = generated_texts();
  std::string input;
  for (const std::string& text : texts) {
    input += text;
    input.push_back('\0');
  }
  const auto answers = testing::run_shell_command("bash -c " + testing::shell_quote(oracle_script), input);
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  std::vector<char> verdicts;
  for (char c : *answers) {
    if (c >= '0' && c <= '2') verdicts.push_back(c);
  }
  ASSERT_EQ(verdicts.size(), texts.size());
  int compared = 0;
  int disagreements = 0;
  int incomplete = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (verdicts[i] == '2') continue;
    ++compared;
    const bool ours = split_command_segments(texts[i]).incomplete;
    const bool bash = verdicts[i] == '1';
    incomplete += ours ? 1 : 0;
    if (ours != bash && ++disagreements <= 20) {
      ADD_FAILURE() << testing::shell_quote(texts[i]) << ": reader " << ours << ", bash " << bash;
    }
  }
  EXPECT_EQ(disagreements, 0) << "of " << compared << " texts compared";
  // Most texts are compared, and both answers are well represented.
  EXPECT_GT(compared, static_cast<int>(texts.size()) * 2 / 3) << "of " << texts.size();
  EXPECT_GT(incomplete, compared / 4);
  EXPECT_LT(incomplete, compared * 99 / 100);
  std::printf("%d of %zu generated texts compared with bash, %d of them incomplete\n", compared, texts.size(),
              incomplete);
}

}  // namespace
}  // namespace zelto::local_review
