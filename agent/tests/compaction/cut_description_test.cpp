/*
 * Checks the short phrases that tell the model where a cut falls. message_snippet reduces a text
 * to one line of at most 80 characters plus an ellipsis, and describe_cut_message builds on such
 * shortened text to name a message by its kind. The expected strings are exact, so any change of
 * wording or quoting shows up here.
 */
#include "agent/src/compaction/cut_description.hpp"

#include <gtest/gtest.h>

#include "agent/tests/compaction/compaction_fixtures.hpp"

namespace zelto::testing::compaction {
namespace {

TEST(MessageSnippet, CollapsesWhiteSpaceAndCutsAfterEightyCharacters) {
  const std::string eighty(80, 'a');
  // 80 characters of two bytes each, then one more.
  std::string wide;
  // 81 characters in 162 bytes; the expected snippet keeps the first 160 bytes, which are 80 whole
  // characters. A limit counted in bytes would keep only 40.
  for (int i = 0; i < 81; ++i) wide += "é";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  };
  // White space at both ends is dropped, and a text with nothing else gives no snippet at all. In
  // the last row 89 characters shrink to 40 + 1 + 39 = 80, so no ellipsis is added.
  const std::vector<Case> cases = {
      {"empty", "", std::nullopt},
      {"only white space", " \t\n\u3000 ", std::nullopt},
      {"runs collapse into one space", "  fix\t\tthe \n\n bug  ", "fix the bug"},
      {"unicode white space collapses too", "a\u00a0\u2003b\u2028c", "a b c"},
      {"80 characters stay whole", eighty, eighty},
      {"81 characters become 80 and an ellipsis", eighty + "b", eighty + "…"},
      {"characters, not bytes, are counted", wide, wide.substr(0, 160) + "…"},
      {"collapsing happens before the cut", std::string(40, 'a') + "          " + std::string(39, 'b'),
       std::string(40, 'a') + " " + std::string(39, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_snippet(c.text), c.expected);
  }
}

TEST(DescribeCutMessage, NamesEachKindOfMessage) {
  // The first 80 characters are the 12 of the opening {"command":" and 68 of the x's.
  const std::string long_arguments = "{\"command\":\"" + std::string(100, 'x') + "\"}";
  struct Case {
    const char* name;
    AgentMessage message;
    std::string expected;
  };
  // For an assistant message, text is preferred to a tool call, and a message with neither gets a
  // general phrase. Call arguments are written as compact JSON, which drops the spaces between
  // tokens but keeps those inside strings: "ls  -la" holds its two spaces, where message text
  // would be collapsed.
  const std::vector<Case> cases = {
      {"user text", user("  Please   look\nat this "), "the message that begins \"Please look at this\""},
      {"user text parts join with a space",
       user_parts({TextPart{SharedText("one")}, image(), TextPart{SharedText("two")}}),
       "the message that begins \"one two\""},
      {"user with only an image", user_parts({image()}), "the message with an image"},
      {"assistant texts join with no separator",
       assistant_parts({TextPart{SharedText("Done ")}, ThinkingPart{SharedText("hmm")}, TextPart{SharedText("now")}}),
       "your message that begins \"Done now\""},
      {"assistant text wins over a tool call",
       assistant_parts({TextPart{SharedText("Running it")}, call("bash", "{\"command\":\"ls\"}")}),
       "your message that begins \"Running it\""},
      {"assistant tool call", assistant_parts({call("bash", "{ \"command\" :  \"ls  -la\" }")}),
       "your bash call with {\"command\":\"ls  -la\"}"},
      {"assistant tool call arguments are cut", assistant_parts({call("bash", long_arguments)}),
       "your bash call with " + long_arguments.substr(0, 80) + "…"},
      {"assistant with only thinking", assistant_parts({ThinkingPart{SharedText("thinking")}}), "your next message"},
      {"tool result", tool_result("grep", "matches"), "the result of your grep call"},
      {"custom", compaction("summary"), "the compaction entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_cut_message(c.message), c.expected);
  }
}

}  // namespace
}  // namespace zelto::testing::compaction
