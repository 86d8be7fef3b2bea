/*
 * Tests the auto_review.set method through a fixture's call, checking the settings stored
 * afterwards, the JSON answer and the event raised. A table covers how params are read and which
 * rules survive, and two further tests cover the ids given to rules that come without one. The
 * last test has Python's uuid module judge those ids independently of the regex used in the table.
 */
#include "runner/src/api/bot_api/auto_review_method.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/regex.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/tests/support/bot_api_fakes.hpp"

namespace zelto::bot_api {
namespace {

using testing::BotApiFixture;

// The settings each table case starts from. One rule has a tool and one has none, so a case that
// should leave the rules alone shows both forms preserved.
roster::AutoReview current_settings() {
  roster::AutoReview settings;
  settings.is_enabled = true;
  settings.rules = {roster::AutoReviewRule{"r1", "Sending mail", "ask", std::string("mail/send")},
                    roster::AutoReviewRule{"r2", "Reading files", "allow", std::nullopt}};
  return settings;
}

// A rule as the table writes it: "{id}|{text}|{behavior}|{tool or -}",
// with "NEW" for an id the method made.
std::string rule_line(const roster::AutoReviewRule& rule, const std::vector<std::string>& old_ids) {
  // An id counts as made only if it is not among the known ones and has the version-4 UUID form.
  // Any other unexpected id is printed as it is, so the comparison with the table fails and shows
  // it.
  const bool made = std::find(old_ids.begin(), old_ids.end(), rule.id) == old_ids.end() &&
                    zelto::Regex::compile("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                        ->search(rule.id);
  return (made ? std::string("NEW") : rule.id) + "|" + rule.text + "|" + rule.behavior + "|" + rule.tool.value_or("-");
}

TEST(AutoReviewSet, ParamsTable) {
  struct Case {
    std::string params;
    bool enabled;
    std::vector<std::string> rules;
  };
  const std::vector<std::string> kept = {"r1|Sending mail|ask|mail/send", "r2|Reading files|allow|-"};
  // Fields of the wrong type leave the setting as it was: the string "false" does not switch it
  // off, and "none" or null keeps the rules, while an empty array clears them. In the long case,
  // entries with blank, absent or non-string text and the bare string are dropped. The text is
  // trimmed, and a behavior of "Ask", "deny" or none at all becomes "allow". An empty tool stays
  // an empty string, shown as nothing after the last bar, but the number 7 gives no tool, shown as
  // "-".
  const std::vector<Case> cases = {
      {R"({})", true, kept},
      {R"(null)", true, kept},
      {R"({"is_enabled":"false","rules":"none"})", true, kept},
      {R"({"is_enabled":false,"rules":null})", false, kept},
      {R"({"rules":[]})", true, {}},
      {R"({"rules":[{"text":"  Deleting files  ","behavior":"ask","id":"k1","tool":""},)"
       R"({"text":"   "},{"behavior":"ask"},{"text":5},"text",)"
       R"({"text":"Paying","behavior":"Ask","id":""},{"text":"Posting","behavior":"deny","tool":7},)"
       R"({"text":"Running"}]})",
       true,
       {"k1|Deleting files|ask|", "NEW|Paying|allow|-", "NEW|Posting|allow|-", "NEW|Running|allow|-"}},
      {R"({"rules":[{"text":"Sending mail","id":"r1","behavior":"ask","tool":"mail/send"}]})", true,
       {"r1|Sending mail|ask|mail/send"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    BotApiFixture f;
    EXPECT_TRUE(roster::set_auto_review(f.app(), current_settings()).ok());
    // Discards the events of the setup, so the check at the end sees only what the call itself
    // raised.
    f.app_fixture.take_events();
    const std::string got = f.call("auto_review.set", c.params);
    const roster::AutoReview stored = roster::auto_review_settings(f.app());
    EXPECT_EQ(stored.is_enabled, c.enabled);
    std::vector<std::string> lines;
    for (const auto& rule : stored.rules) lines.push_back(rule_line(rule, {"r1", "r2", "k1"}));
    EXPECT_EQ(lines, c.rules);
    json::Object answer;
    // The expected answer is built from the stored settings, so it proves that the method reports
    // what it saved and not merely what it was sent.
    answer.set("auto_review", roster::write_auto_review_value(stored));
    EXPECT_EQ(got, json::write_compact(json::Value(std::move(answer))));
    EXPECT_EQ(f.app_fixture.take_event_names(), std::vector<std::string>{"roster.changed"});
  }
}

// The same params are sent twice. Each call replaces the rule list, so index 0 holds the newest
// rule, and its id must differ from the one made before.
TEST(AutoReviewSet, RulesWithoutIdGetAFreshOneEachCall) {
  BotApiFixture f;
  const std::string params = R"({"rules":[{"text":"Paying"}]})";
  f.call("auto_review.set", params);
  const std::string first = roster::auto_review_settings(f.app()).rules.at(0).id;
  f.call("auto_review.set", params);
  EXPECT_NE(roster::auto_review_settings(f.app()).rules.at(0).id, first);
}

// Python's uuid module reads every made id as a version-4 UUID whose text
// is the lower-case hyphenated form.
TEST(AutoReviewSet, MadeRuleIdsAreVersionFourUuidsToPython) {
  BotApiFixture f;
  std::string rules;
  for (int i = 0; i < 20; ++i) rules += std::string(i ? "," : "") + R"({"text":"Rule )" + std::to_string(i) + R"("})";
  f.call("auto_review.set", R"({"rules":[)" + rules + "]}");
  std::string ids;
  for (const auto& rule : roster::auto_review_settings(f.app()).rules) ids += rule.id + "\n";
  // Guards the oracle's input: if rules were lost, Python would be judging fewer ids than were
  // asked for.
  ASSERT_EQ(roster::auto_review_settings(f.app()).rules.size(), 20u);
  auto output = testing::run_python_oracle(R"py(
import sys, uuid
ids = open(sys.argv[1]).read().split()
bad = [i for i in ids if uuid.UUID(i).version != 4 or str(uuid.UUID(i)) != i]
print(len(ids), len(set(ids)), bad)
)py",
                                           ids);
  // Stops the test here on failure, because the next line reads the output, which exists only when
  // the run succeeded.
  ASSERT_TRUE(output.ok()) << output.error().full_text();
  // Twenty ids read, twenty of them distinct, and an empty list of bad ones.
  EXPECT_EQ(*output, "20 20 []\n");
}

}  // namespace
}  // namespace zelto::bot_api
