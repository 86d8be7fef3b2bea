/*
 * Checks the small header format at the start of a text: `key: value` lines between two rows of
 * dashes, followed by the body. parse_front_matter splits a text into a map of fields and a body,
 * and front_matter_flag reads one field as a yes or no. The format resembles YAML but follows its
 * own simpler rules, which the table fixes.
 */
#include "agent/src/harness/front_matter.hpp"

#include <gtest/gtest.h>

namespace zelto::agent {
namespace {

using Fields = std::map<std::string, std::string, std::less<>>;

TEST(FrontMatter, ParsesTheCasesOfTheFormat) {
  struct Case {
    const char* name;
    std::string_view text;
    Fields fields;
    std::string body;
  };
  // A text without a complete block comes back whole as the body with no fields; only its line
  // ends become line feeds. After a block the body is trimmed, so " Hi\n" gives "Hi". Both > and |
  // join their lines with line feeds, unlike YAML, where > folds them into spaces. Blank lines and
  // comments inside a block value are dropped, and a line without a colon is skipped without
  // ending the current key: "a", "nothing", "  b" gives "a\nb".
  const Case cases[] = {
      {"no block, not trimmed", "  plain\r\ntext\r", {}, "  plain\ntext\n"},
      {"empty block", "---\n---\nHello", {}, "Hello"},
      {"extra closing dashes, text on the closing line", "---\ntitle: x\n----- Hi\n", {{"title", "x"}}, "Hi"},
      {"CRLF and CR", "---\r\na: 1\rb: 2\r\n---\r\nbody\r\n", {{"a", "1"}, {"b", "2"}}, "body"},
      {"never closed", "---\ntitle: x\nbody", {}, "---\ntitle: x\nbody"},
      {"too short", "--", {}, "--"},
      {"exactly the dashes", "---", {}, "---"},
      {"not at byte 0", " ---\na: 1\n---\nb", {}, " ---\na: 1\n---\nb"},
      {"byte-order mark is not skipped", "\xEF\xBB\xBF---\na: 1\n---\nb", {}, "\xEF\xBB\xBF---\na: 1\n---\nb"},
      {"text after the opening dashes is the first line", "---a: 1\n---\nb", {{"a", "1"}}, "b"},
      {"single quotes", "---\nq: 'it''s'\n---\n", {{"q", "it's"}}, ""},
      {"double quotes", "---\nq: \"a\\nb \\\"c\\\" d\\\\e\"\n---\n", {{"q", "a\nb \"c\" d\\e"}}, ""},
      // \\n: the \n replacement runs before \\, so the backslash pair stays
      // a backslash followed by a line feed.
      {"double quote order", "---\nq: \"x\\\\ny\"\n---\n", {{"q", "x\\\ny"}}, ""},
      {"a lone quote stays", "---\nq: '\n---\n", {{"q", "'"}}, ""},
      {"folded block", "---\nd: >\n  one\n  two\nk: v\n---\n", {{"d", "one\ntwo"}, {"k", "v"}}, ""},
      {"literal block, comments and blank lines inside",
       "---\nd: |\n  one\n\n  # an indented comment\n# comment\n\ttwo\n---\n",
       {{"d", "one\ntwo"}},
       ""},
      {"continuation of a plain value", "---\nd: first\n  more\n---\n", {{"d", "first\nmore"}}, ""},
      {"indented line before any key", "---\n  lost\nk: v\n---\n", {{"k", "v"}}, ""},
      {"line without a colon keeps the current key", "---\nd: a\nnothing\n  b\n---\n", {{"d", "a\nb"}}, ""},
      {"only the first colon splits", "---\ntime: 12:30\n---\n", {{"time", "12:30"}}, ""},
      {"later value replaces", "---\nk: 1\nk: 2\n---\n", {{"k", "2"}}, ""},
      {"key and value trimmed", "---\n  \nkey  :   value  \n---\n", {{"key", "value"}}, ""},
  };
  for (const Case& c : cases) {
    // There is no error to test for: malformed input shows only in the fields and the body.
    const FrontMatter parsed = parse_front_matter(c.text);
    EXPECT_EQ(parsed.fields, c.fields) << c.name;
    EXPECT_EQ(parsed.body, c.body) << c.name;
  }
}

TEST(FrontMatter, FlagAcceptsExactlyTrueOrYes) {
  struct Case {
    std::string_view text;
    bool expected;
  };
  // Case matters, and nothing may follow the word, so True, YES and "true!" are all false. Spaces
  // around it do not count, even inside quotes. An empty value and a missing key are false as
  // well.
  const Case cases[] = {
      {"---\nf: true\n---\n", true},  {"---\nf: yes\n---\n", true},     {"---\nf: \"  yes \"\n---\n", true},
      {"---\nf: True\n---\n", false}, {"---\nf: YES\n---\n", false},    {"---\nf: 1\n---\n", false},
      {"---\nf:\n---\n", false},      {"---\nother: true\n---\n", false}, {"---\nf: true!\n---\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(front_matter_flag(parse_front_matter(c.text), "f"), c.expected) << c.text;
}

}  // namespace
}  // namespace zelto::agent
