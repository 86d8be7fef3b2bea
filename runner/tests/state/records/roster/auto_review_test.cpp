// Auto-review settings and rules: the strict text form, and the lenient
// reading of the rules a local client sends.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"
#include "runner/src/state/records/roster/lenient_review_rules.hpp"
#include "runner/tests/support/roster_printers.hpp"
#include "runner/tests/support/text_read_cases.hpp"

namespace zelto::roster {
namespace {

using testing::TextCase;

// Two input shapes reach the same record: an object whose members may come in any order, and an
// array that goes by position, `is_enabled` then `rules`. Rows with an output text show the normal
// form written back: `rules` is written even when the input left it out, and a null or absent
// `tool` leaves a rule with three members. Rows with an empty output text expect a fault instead.
TEST(AutoReviewRecord, Reading) {
  // A row holds its name, the input, and the text expected after writing back; failing rows leave
  // that text empty and give the fault, either as a full message or as a fragment of it. Missing
  // `rules` is accepted but null `rules` is not. In array form a rule's `tool` may be left off, so
  // three elements read well, while two stop at `behavior` and give "invalid length 2".
  const TextCase cases[] = {
      {"on, no rules", R"({"is_enabled":true,"rules":[]})", R"({"is_enabled":true,"rules":[]})"},
      {"no rules member", R"({"is_enabled":false})", R"({"is_enabled":false,"rules":[]})"},
      {"a free rule has three members",
       R"({"rules":[{"behavior":"allow","text":"Reading files","id":"r1","tool":null,"why":1}],"is_enabled":true})",
       R"({"is_enabled":true,"rules":[{"id":"r1","text":"Reading files","behavior":"allow"}]})"},
      {"a rule pinned to the empty tool has four",
       R"({"is_enabled":true,"rules":[{"id":"r1","text":"t","behavior":"ask","tool":""}]})",
       R"({"is_enabled":true,"rules":[{"id":"r1","text":"t","behavior":"ask","tool":""}]})"},
      {"behaviors and texts as they stand",
       R"({"is_enabled":true,"rules":[{"id":"","text":" x ","behavior":"deny"},)"
       R"({"id":"r2","text":"y","behavior":"Ask","tool":"github/create_issue"}]})",
       R"({"is_enabled":true,"rules":[{"id":"","text":" x ","behavior":"deny"},)"
       R"({"id":"r2","text":"y","behavior":"Ask","tool":"github/create_issue"}]})"},
      {"rules as arrays", R"({"is_enabled":true,"rules":[["r1","t","allow"],["r2","u","ask","p/t"],["r3","v","ask",null]]})",
       R"({"is_enabled":true,"rules":[{"id":"r1","text":"t","behavior":"allow"},)"
       R"({"id":"r2","text":"u","behavior":"ask","tool":"p/t"},{"id":"r3","text":"v","behavior":"ask"}]})"},
      {"array of one", "[true]", R"({"is_enabled":true,"rules":[]})"},
      {"array of two", R"([false,[["r1","t","allow"]]])",
       R"({"is_enabled":false,"rules":[{"id":"r1","text":"t","behavior":"allow"}]})"},

      {"no is_enabled", R"({"rules":[]})", "", "missing field `is_enabled`"},
      {"text is_enabled", R"({"is_enabled":"yes"})", "", "invalid type: string \"yes\", expected a boolean"},
      {"null rules", R"({"is_enabled":true,"rules":null})", "", "invalid type: null, expected a sequence"},
      {"an object for rules", R"({"is_enabled":true,"rules":{}})", "", "", "expected a sequence"},
      {"rules twice", R"({"is_enabled":true,"rules":[],"rules":[]})", "", "duplicate field `rules`"},
      {"empty array", "[]", "", "invalid length 0, expected struct AutoReview with 2 elements"},
      {"array of three", "[true,[],1]", "", "trailing characters"},
      {"a text", R"("on")", "", "invalid type: string \"on\", expected struct AutoReview"},
      {"a rule without behavior", R"({"is_enabled":true,"rules":[{"id":"r","text":"t"}]})", "",
       "missing field `behavior`"},
      {"a rule without id and text", R"({"is_enabled":true,"rules":[{"behavior":"allow"}]})", "", "", "`id`"},
      {"a rule's id twice", R"({"is_enabled":true,"rules":[{"id":"a","id":"b","text":"t","behavior":"ask"}]})", "",
       "", "`id`"},
      {"a numeric tool", R"({"is_enabled":true,"rules":[{"id":"r","text":"t","behavior":"ask","tool":5}]})", "", "",
       "integer `5`"},
      {"a rule of two", R"({"is_enabled":true,"rules":[["r","t"]]})", "",
       "invalid length 2, expected struct AutoReviewRule with 4 elements"},
      {"a rule of one", R"({"is_enabled":true,"rules":[["r"]]})", "", "", "length 1,"},
      {"a rule of five", R"({"is_enabled":true,"rules":[["r","t","ask","x/y",1]]})", "", "", "trailing characters"},
      {"a text rule", R"({"is_enabled":true,"rules":["Reading files"]})", "",
       "invalid type: string \"Reading files\", expected struct AutoReviewRule"},
  };
  // Reader and writer go in together, so one table covers what is accepted and how it is written.
  // Behaviors are plain text in this strict form: `Ask` and `deny` come back unchanged, whereas
  // the lenient reader below turns both into `allow`.
  testing::expect_text_reads<AutoReview>(&read_auto_review_json, &auto_review_json, cases);
}

TEST(AutoReviewRecord, WritingFromMemory) {
  // A record built in memory starts enabled with no rules. That default does not carry over to
  // reading, where a missing `is_enabled` is a fault.
  AutoReview settings;
  EXPECT_EQ(auto_review_json(settings), R"({"is_enabled":true,"rules":[]})");
  settings.is_enabled = false;
  // The initialisers follow the order id, text, behavior, tool, which is also the order of the
  // compact text and of a rule in array form. One rule has no tool and the other has one, so both
  // written shapes are covered.
  settings.rules = {{"r1", "Reading files", std::string(review_allow), std::nullopt},
                    {"r2", "Opening issues", std::string(review_ask), "github/create_issue"}};
  // This text keeps the record's own member order, with `id` first in a rule.
  const std::string compact =
      R"({"is_enabled":false,"rules":[{"id":"r1","text":"Reading files","behavior":"allow"},)"
      R"({"id":"r2","text":"Opening issues","behavior":"ask","tool":"github/create_issue"}]})";
  EXPECT_EQ(auto_review_json(settings), compact);
  // The value form goes through the generic JSON writer, and its members come out sorted by name,
  // so `behavior` precedes `id`. The two texts therefore differ byte for byte while meaning the
  // same record.
  const std::string value = json::write_compact(write_auto_review_value(settings));
  EXPECT_EQ(value, R"({"is_enabled":false,"rules":[{"behavior":"allow","id":"r1","text":"Reading files"},)"
                   R"({"behavior":"ask","id":"r2","text":"Opening issues","tool":"github/create_issue"}]})");
  // Reading takes members in any order, so the sorted text must give back an equal record. This
  // ties the value form to the strict reader.
  EXPECT_EQ(read_auto_review_json(value).value(), settings);
}

// A new rule id: a version-4 UUID in hyphenated lower-case hexadecimal.
::testing::AssertionResult is_new_rule_id(const std::string& id) {
  // The length is settled first because the checks below index fixed positions up to 23, which a
  // shorter id would not have.
  if (id.size() != 36) return ::testing::AssertionFailure() << id << " has " << id.size() << " characters";
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The hyphens close groups of 8, 4, 4 and 4 digits: 8, then 8+1+4 = 13, then 18, then 23. The
    // last group of 12 digits fills positions 24 to 35.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    // Hyphen positions accept just a hyphen, and the other positions just 0-9 or a-f, so an
    // upper-case digit fails here.
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return ::testing::AssertionFailure() << id << " is not lower-case hyphenated hexadecimal";
    }
  }
  // Position 14 is the first digit of the third group, where a UUID carries its version.
  if (id[14] != '4') return ::testing::AssertionFailure() << id << " is not version 4";
  // Position 19 opens the fourth group and carries the variant in its top two bits, which are 10
  // in binary. That leaves 1000 to 1011, the digits 8, 9, a and b.
  if (std::string_view("89ab").find(id[19]) == std::string_view::npos) {
    return ::testing::AssertionFailure() << id << " has another variant";
  }
  return ::testing::AssertionSuccess();
}

constexpr std::string_view new_id = "";  // a row's id: a fresh UUID is expected

// One element as a local client might send it, with the rule it should give. The defaults describe
// the commonest outcome, a freshly made id and no tool, so a row spells out just what differs.
// When `gives_rule` is false the members after it are not looked at.
struct LenientCase {
  std::string_view name;
  std::string_view input;
  bool gives_rule;
  std::string_view text = {};
  std::string_view behavior = {};
  std::string_view id = new_id;
  // Absent and empty are different expectations: an absent value means the rule has no tool, while
  // an empty text means the rule is pinned to the empty tool.
  std::optional<std::string_view> tool = {};
};

TEST(LenientReviewRules, OneElement) {
  // Only `text` decides whether there is a rule: it must be a string with something left after
  // trimming, and Unicode white space such as U+3000 counts as space. Every other member falls
  // back instead of failing: a behavior other than exactly `ask` becomes `allow`, an unusable id
  // is replaced by a new one, and a tool that is not a string is dropped. Ids and tools are not
  // trimmed.
  const LenientCase cases[] = {
      {"text with spaces around", R"({"text":"  a  "})", true, "a", "allow"},
      {"text trimmed of Unicode white space", "{\"text\":\"\\u3000\\u00a0a b\\t\\u2028\"}", true, "a b", "allow"},
      {"blank text", R"({"text":"   "})", false},
      {"ideographic and no-break spaces only", R"({"text":"\u3000\u00a0\u3000"})", false},
      {"empty text", R"({"text":""})", false},
      {"numeric text", R"({"text":5})", false},
      {"null text", R"({"text":null})", false},
      {"no text", R"({"behavior":"ask","id":"r1"})", false},
      {"a string", R"("Reading files")", false},
      {"a number", "5", false},
      {"null", "null", false},
      {"an array", R"(["r1","t","ask"])", false},
      {"ask", R"({"text":"t","behavior":"ask"})", true, "t", "ask"},
      {"ASK", R"({"text":"t","behavior":"ASK"})", true, "t", "allow"},
      {"ask with a space", R"({"text":"t","behavior":" ask"})", true, "t", "allow"},
      {"numeric behavior", R"({"text":"t","behavior":1})", true, "t", "allow"},
      {"deny", R"({"text":"t","behavior":"deny"})", true, "t", "allow"},
      {"id kept", R"({"text":"t","id":"r1"})", true, "t", "allow", "r1"},
      {"id kept with its spaces", R"({"text":"t","id":" r1 "})", true, "t", "allow", " r1 "},
      {"empty id", R"({"text":"t","id":""})", true, "t", "allow"},
      {"numeric id", R"({"text":"t","id":5})", true, "t", "allow"},
      {"empty tool kept", R"({"text":"t","tool":""})", true, "t", "allow", new_id, ""},
      {"tool kept", R"({"text":"t","tool":" gh/x "})", true, "t", "allow", new_id, " gh/x "},
      {"numeric tool", R"({"text":"t","tool":5})", true, "t", "allow"},
      {"null tool", R"({"text":"t","tool":null})", true, "t", "allow"},
  };
  for (const LenientCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << ": " << c.input);
    const auto value = json::parse(c.input);
    // A row whose input is not JSON would be a mistake in the table. The assertion ends the whole
    // test there, before the value is dereferenced.
    ASSERT_TRUE(value.ok()) << value.error().message();
    const std::optional<AutoReviewRule> rule = read_lenient_review_rule(*value);
    ASSERT_EQ(rule.has_value(), c.gives_rule);
    // Rows that expect no rule are finished here; the checks below dereference `rule`.
    if (!rule) continue;
    EXPECT_EQ(rule->text, c.text);
    EXPECT_EQ(rule->behavior, c.behavior);
    // A new id differs from call to call, so its form is checked instead of its value. Ids taken
    // from the input are compared exactly, spaces included.
    if (c.id == new_id) {
      EXPECT_TRUE(is_new_rule_id(rule->id));
    } else {
      EXPECT_EQ(rule->id, c.id);
    }
    // The expected view is copied into a string so that both sides are the same optional type, and
    // the comparison then tells an absent tool from an empty one.
    EXPECT_EQ(rule->tool, c.tool ? std::optional<std::string>(*c.tool) : std::nullopt);
  }
}

TEST(LenientReviewRules, ListKeepsOrderAndDropsWhatGivesNoRule) {
  // Twelve elements go in, and eight give no rule: a string, a number, a null, two blank texts, a
  // numeric text, an empty object and an array. They are skipped one by one and do not fail the
  // list.
  const auto elements = json::parse(
      R"([{"text":"a"},"b",5,null,{"text":"  "},{"text":"\u3000"},{"text":7},{},[],)"
      R"({"text":"c","id":"r1","behavior":"ask"},{"text":"d","id":"r1","tool":"p/t"},{"text":"e"}])");
  ASSERT_TRUE(elements.ok());
  const std::vector<AutoReviewRule> rules = collect_review_rules(elements->as_array());
  // The count must hold before the indexed checks, so a mismatch ends the test here.
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0].text, "a");
  // Two elements share the id `r1` and both survive: the list is not made unique by id.
  EXPECT_EQ(rules[1], (AutoReviewRule{"r1", "c", "ask", std::nullopt}));
  EXPECT_EQ(rules[2], (AutoReviewRule{"r1", "d", "allow", "p/t"}));
  EXPECT_EQ(rules[3].text, "e");
  EXPECT_TRUE(is_new_rule_id(rules[0].id));
  EXPECT_TRUE(is_new_rule_id(rules[3].id));
  // Each rule without an id gets its own, even within one call.
  EXPECT_NE(rules[0].id, rules[3].id);

  EXPECT_TRUE(collect_review_rules({}).empty());
  // A list in which nothing gives a rule ends up like an empty list, with no error to report.
  const auto none = json::parse(R"([1,"x",{"text":" "}])");
  EXPECT_TRUE(collect_review_rules(none->as_array()).empty());
}

}  // namespace
}  // namespace zelto::roster
