// The shell reader: segments, words and simple commands.
#include "runner/src/bots/local_review/command_segments.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runner/src/bots/local_review/shell_words.hpp"
#include "runner/src/bots/local_review/simple_command.hpp"
#include "base/tests/support/sanitizer_slowdown.hpp"

namespace zelto::local_review {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of SimpleCommand and outside the unnamed one below. It makes a failed comparison readable.
void PrintTo(const SimpleCommand& command, std::ostream* out) {
  *out << "{" << command.name << " [";
  for (const std::string& arg : command.args) *out << " " << arg;
  *out << " ] word " << command.word << "}";
}

namespace {

using Segments = std::vector<std::string>;

// The flags default to false, so a row names them just when one is set. They are positional: an
// opaque but complete row is written false, true.
struct SegmentsRow {
  std::string command;
  Segments segments;
  bool incomplete = false;
  bool opaque = false;
};

void expect_rows(const std::vector<SegmentsRow>& rows) {
  for (const SegmentsRow& row : rows) {
    const CommandSegments read = split_command_segments(row.command);
    EXPECT_EQ(read.segments, row.segments) << row.command;
    EXPECT_EQ(read.incomplete, row.incomplete) << row.command;
    EXPECT_EQ(read.opaque, row.opaque) << row.command;
  }
}

// Copies as std::string, so that the rows can build their expected segments with +.
const std::string sub(substitution_placeholder);
const std::string arith(arithmetic_placeholder);

// The other rows use the constants themselves and would not notice a changed text, so the exact
// spelling is pinned here.
TEST(SplitCommandSegments, PlaceholdersAreTheParts) {
  EXPECT_EQ(substitution_placeholder, "__substitution_value__");
  EXPECT_EQ(substitution_placeholder.size(), 22u);
  EXPECT_EQ(arithmetic_placeholder, "__arithmetic_value__");
  EXPECT_EQ(arithmetic_placeholder.size(), 20u);
}

TEST(SplitCommandSegments, EdgeCasesOfThePart) {
  // An & that belongs to a redirection, as in 2>&1, &> or >&2, does not separate commands. Single
  // quotes keep $( as plain text while double quotes do not. Empty pieces vanish, so ";" alone
  // gives no segment and "a;;b" gives two.
  expect_rows({
      {"echo a && cat b | wc -l", {"echo a", "cat b", "wc -l"}},
      {"ls -la 2>&1", {"ls -la 2>&1"}},
      {"make &> /dev/null", {"make &> /dev/null"}},
      {"cmd >&2", {"cmd >&2"}},
      {"(cd sub; ls) || true", {"cd sub", "ls", "true"}},
      {"echo $(date)", {"echo " + sub, "date"}},
      {"echo `pwd`", {"echo " + sub, "pwd"}},
      {"echo \"$(whoami)\"", {"echo \"" + sub + "\"", "whoami"}},
      {"echo $(ls $(pwd))", {"echo " + sub, "ls " + sub, "pwd"}},
      {"echo $((1 + (2*3)))", {"echo " + arith}},
      {"echo '$(date)'", {"echo '$(date)'"}},
      // The four incomplete ones: an unclosed $( is read to the end, the
      // first unclosed backtick ends the reading.
      {"echo $(date", {"echo " + sub, "date"}, true},
      {"echo \"abc", {"echo \"abc"}, true},
      {"echo abc\\", {"echo abc\\"}, true},
      {"echo `pwd", {"echo"}, true},
      {";", {}},
      {"a;;b", {"a", "b"}},
  });
}

TEST(SplitCommandSegments, SubstitutionsComeDepthFirstAfterTheCommand) {
  // The bodies wait until the whole outer text is split: "cat f" comes after the echo that follows
  // it in the source. Process substitution gets no placeholder; its parentheses simply separate,
  // which leaves "cat <" and "> >".
  expect_rows({
      {"echo $(ls $(pwd)) $(date) `id`", {"echo " + sub + " " + sub + " " + sub, "ls " + sub, "pwd", "date", "id"}},
      {"a $(b `c`) d", {"a " + sub + " d", "b " + sub, "c"}},
      {"x=$(cat f); echo \"$x\"", {"x=" + sub, "echo \"$x\"", "cat f"}},
      {"echo \"$(echo ')')\"", {"echo \"" + sub + "\"", "echo ')'"}},
      {"echo $(echo \"(\")", {"echo " + sub, "echo \"(\""}},
      {"cat <(ls) > >(wc)", {"cat <", "ls", "> >", "wc"}},
  });
}

TEST(SplitCommandSegments, ArithmeticOnlyWhereBashReadsIt) {
  // The blank in "$((1+2) )" parts the two closing parentheses, so it is a subshell running "1+2".
  // A substitution inside arithmetic gives no segment of its own: for "$(( $(id) ))" just the
  // opaque flag tells that something may run. An unclosed "$((" is read as a substitution and
  // marked incomplete.
  expect_rows({
      // The second "(" closes right before the last ")": arithmetic.
      {"echo $(( (1 + 2) * 3 ))", {"echo " + arith}},
      {"echo $(( 1 << 2 ))", {"echo " + arith}},
      {"echo $(())", {"echo " + arith}},
      // Otherwise bash runs a command substitution of a subshell.
      {"echo $((echo hi); rm -rf x)", {"echo " + sub, "echo hi", "rm -rf x"}},
      {"echo $((1+2) )", {"echo " + sub, "1+2"}},
      // Names, "$" and subscripts are evaluated by bash, so the text is opaque.
      {"echo $((x + 1))", {"echo " + arith}, false, true},
      {"echo $(( $(id) ))", {"echo " + arith}, false, true},
      {"echo $((a[`id`]))", {"echo " + arith}, false, true},
      {"((x++))", {"x++"}, false, true},
      {"for ((i = 0; i < 3; i++)); do echo; done", {"for", "i = 0", "i < 3", "i++", "do echo", "done"}, false, true},
      {"echo $((1", {"echo " + sub, "1"}, true},
  });
}

TEST(SplitCommandSegments, HereDocumentsAreOpaqueHereStringsAreNot) {
  // In the first row the quote in the document's body swallows the rm line, although bash would
  // end the document at EOF and run it. The segments alone cannot show this, hence the opaque
  // flag. The here-string and the quoted << are ordinary text.
  expect_rows({
      {"cat <<EOF\n'\nEOF\nrm -rf x\n'", {"cat <<EOF", "'\nEOF\nrm -rf x\n'"}, false, true},
      {"cat <<-EOF", {"cat <<-EOF"}, false, true},
      {"cat <<< word", {"cat <<< word"}},
      {"echo '<<'", {"echo '<<'"}},
  });
}

TEST(SplitCommandSegments, CommentsRunToTheLineFeed) {
  // A # starts a comment just at the beginning of a word, so a#b, \#e and $# keep theirs. In the
  // substitution row the comment hides the first closing parenthesis, and the one on the next line
  // ends the body.
  expect_rows({
      {"ls # rm -rf ~", {"ls"}},
      {"ls #; rm -rf ~\npwd", {"ls", "pwd"}},
      // bash runs the second line before it finds the open quote.
      {"echo a # '\nrm -rf x\n'", {"echo a", "rm -rf x", "'"}, true},
      {"echo a#b 'c #d' \\#e", {"echo a#b 'c #d' \\#e"}},
      {"echo $(echo # )\n)", {"echo " + sub, "echo"}},
      {"echo $#", {"echo $#"}},
      // Only bash's blanks begin a word: after U+00A0 "#" is a character.
      {"echo\xC2\xA0# x; rm y", {"echo\xC2\xA0# x", "rm y"}},
  });
}

TEST(SplitCommandSegments, LineContinuationsGoFirst) {
  // Removing the backslash and line feed first joins what they split: "$" and "(" become a
  // substitution again and "su", "do" become sudo. Done later, the reader would miss both.
  expect_rows({
      {"echo \"$\\\n(rm -rf x)\"", {"echo \"" + sub + "\"", "rm -rf x"}},
      {"echo $\\\n(\\\n(1))", {"echo " + arith}},
      {"su\\\ndo ls", {"sudo ls"}},
  });
}

TEST(SplitCommandSegments, BacktickBodiesAreReadAsBashRunsThem) {
  // One level of backslashes is taken off the body before it is read, so \$(id) becomes a real
  // substitution and \` opens a nested one. Inside double quotes \" loses its backslash too. In
  // the last row the body is a lone quote, and that makes the whole text incomplete.
  expect_rows({
      {"echo `echo \\$(id)`", {"echo " + sub, "echo " + sub, "id"}},
      {"echo `echo \\`id\\``", {"echo " + sub, "echo " + sub, "id"}},
      {"echo `echo \\\\'`", {"echo " + sub, "echo \\'"}},
      {"echo \"`echo \\\"x\\\"`\"", {"echo \"" + sub + "\"", "echo \"x\""}},
      {"echo '`' `'`", {"echo '`' " + sub, "'"}, true},
  });
}

TEST(SplitCommandSegments, WhiteSpaceIsUnicodeWhiteSpace) {
  // The first row has U+3000 in front and U+2028 behind, and both are trimmed. U+0085 alone leaves
  // nothing, so there is no segment. The bytes of accented letters must not be taken for blanks.
  expect_rows({
      {"\xE3\x80\x80 ls \xE2\x80\xA8", {"ls"}},
      {"echo \xC3\xA9t\xC3\xA9 | wc", {"echo \xC3\xA9t\xC3\xA9", "wc"}},
      {"\xC2\x85", {}},
  });
}

TEST(SplitCommandSegments, StaysLinearOnHostileTexts) {
  // Three shapes that invite repeated scanning: substitutions that are never closed, the same
  // nested and closed, and escaped backticks followed by one real backtick that stays open.
  std::string unclosed;
  for (int i = 0; i < 50'000; ++i) unclosed += "$( ";
  std::string nested;
  for (int i = 0; i < 10'000; ++i) nested += "$( ";
  nested += "ls";
  for (int i = 0; i < 10'000; ++i) nested += " )";
  std::string backticks;
  for (int i = 0; i < 50'000; ++i) backticks += "\\` ";
  backticks += "`";
  const auto start = std::chrono::steady_clock::now();
  const CommandSegments a = split_command_segments(unclosed);
  const CommandSegments b = split_command_segments(nested);
  const CommandSegments c = split_command_segments(backticks);
  // A loose limit, widened for sanitizer builds. It is meant to catch work that grows with the
  // square of the length, not small slowdowns.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2) * testing::kSanitizerSlowdown);
  EXPECT_TRUE(a.incomplete);
  EXPECT_FALSE(b.incomplete);
  // One level, "$( ls )", gives two segments: the placeholder and ls. Each further level adds one,
  // so 10,000 levels give 10,001, and the innermost command comes last.
  ASSERT_EQ(b.segments.size(), 10'001u);
  EXPECT_EQ(b.segments.back(), "ls");
  EXPECT_TRUE(c.incomplete);
}

TEST(SplitShellWords, QuotesAndEscapesGo) {
  // Inside double quotes a backslash escapes only $ ` " \ and a line feed.
  EXPECT_EQ(split_shell_words("printf \"%s\\n\" 'a b'"), (Segments{"printf", "%s\\n", "a b"}));
  EXPECT_EQ(split_shell_words("\"\\$x \\\\ \\a\""), (Segments{"$x \\ \\a"}));
  // An empty quoted word is dropped, where bash would pass an empty argument. Word positions can
  // therefore differ from what the program receives.
  EXPECT_EQ(split_shell_words("''"), Segments{});
  EXPECT_EQ(split_shell_words("a '' \"\" b"), (Segments{"a", "b"}));
  // Quoted, unquoted and escaped pieces that touch form one word.
  EXPECT_EQ(split_shell_words("a'b'\"c\"\\ d"), (Segments{"abc d"}));
  EXPECT_EQ(split_shell_words("'a\\b' \"a\\\"b\""), (Segments{"a\\b", "a\"b"}));
  // An open quote runs to the end of the text and still yields its word; a lone backslash at the
  // end simply disappears.
  EXPECT_EQ(split_shell_words("open 'quote"), (Segments{"open", "quote"}));
  EXPECT_EQ(split_shell_words("trailing\\"), (Segments{"trailing"}));
  EXPECT_EQ(split_shell_words("ss\\\nh host"), (Segments{"ssh", "host"}));
  // Bash splits at its blanks only: other white space stays in the word.
  EXPECT_EQ(split_shell_words("a\xC2\xA0" "b\xE2\x80\x83" "c"), (Segments{"a\xC2\xA0" "b\xE2\x80\x83" "c"}));
  EXPECT_EQ(split_shell_words("a\tb\nc"), (Segments{"a", "b", "c"}));
  // The escaped character is two bytes long in UTF-8, and both must survive when the backslash
  // goes.
  EXPECT_EQ(split_shell_words("\\\xC3\xA9x"), (Segments{"\xC3\xA9x"}));
}

// An empty command means that the segment holds no program to run, just keywords, assignments or a
// loop header.
struct CommandRow {
  std::string segment;
  std::optional<SimpleCommand> command;
};

TEST(ParseSimpleCommand, EdgeCases) {
  // Leading assignments, keywords, "time -p" and a function header are skipped until the real
  // command appears. The name is the part after the last "/", while word keeps the full spelling.
  // "1X=2" is taken as a command because a variable name cannot begin with a digit.
  const std::vector<CommandRow> rows = {
      // Names keep their case: the file system finds Git and git apart.
      {"FOO=1 BAR=2 /usr/bin/Git status", SimpleCommand{"Git", {"status"}, "/usr/bin/Git"}},
      {"if test -f x", SimpleCommand{"test", {"-f", "x"}, "test"}},
      {"done", std::nullopt},
      {"for f in *", std::nullopt},
      {"{", std::nullopt},
      {"}", std::nullopt},
      {"FOO=1", std::nullopt},
      {"! then do else elif while until", std::nullopt},
      // "{" opens a brace group whose first command is a command.
      {"{ rm -rf ~", SimpleCommand{"rm", {"-rf", "~"}, "rm"}},
      {"1X=2 cat", SimpleCommand{"1X=2", {"cat"}, "1X=2"}},
      {"SUDO ls", SimpleCommand{"SUDO", {"ls"}, "SUDO"}},
      // Only "/" separates.
      {"'C:\\bin\\ls'", SimpleCommand{"C:\\bin\\ls", {}, "C:\\bin\\ls"}},
      {"time -p sudo ls", SimpleCommand{"sudo", {"ls"}, "sudo"}},
      {"function f { sudo ls", SimpleCommand{"sudo", {"ls"}, "sudo"}},
  };
  for (const CommandRow& row : rows) EXPECT_EQ(parse_simple_command(row.segment), row.command) << row.segment;
}

TEST(ParseSimpleCommand, NamesTheAssignmentsBeforeTheCommand) {
  // Assignments are collected on both sides of the keyword "if", in the order they stand, and git
  // is still found as the command behind them.
  const SimpleCommandReading reading = read_simple_command("LC_ALL=C if GIT_PAGER=sh git log");
  EXPECT_EQ(reading.assigned_names, (Segments{"LC_ALL", "GIT_PAGER"}));
  ASSERT_TRUE(reading.command);
  EXPECT_EQ(reading.command->name, "git");
  // The part before "=" must be a valid shell name: letters, digits and underscores, not empty and
  // not starting with a digit.
  EXPECT_TRUE(is_assignment_word("_a1=x"));
  EXPECT_FALSE(is_assignment_word("=x"));
  EXPECT_FALSE(is_assignment_word("a-b=x"));
  EXPECT_FALSE(is_assignment_word("1a=x"));
}

}  // namespace
}  // namespace zelto::local_review
