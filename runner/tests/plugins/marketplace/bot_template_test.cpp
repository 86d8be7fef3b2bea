/*
 * Checks how a bot template is read from JSON, refused with an exact message, written back and
 * turned into a view for display. Texts go through parsed into a JSON value, and checked then
 * reduces the reading to "ok" or the error message, so that whole tables can be compared as
 * strings. The writing test takes a template to a value and back again. The view test adds the
 * calendar schedules, which supply the readable text for each routine.
 */
#include "runner/src/plugins/marketplace/bot_template_check.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/bots/schedule/calendar_schedules.hpp"
#include "runner/src/plugins/marketplace/template_views.hpp"

namespace zelto::marketplace {
namespace {

// Bad JSON is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value. The test then goes on with a default value.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(*value) : json::Value();
}

std::string checked(std::string_view text) {
  auto read = bot_template_from_value(parsed(text));
  return read.ok() ? "ok" : read.error().message();
}

TEST(BotTemplateCheck, RefusesWithTheFirstFault) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Names, descriptions and prompts made of spaces count as missing. Dashes may stand anywhere in
  // an id, as "-a--" shows, and plugin names are not looked up. An empty expected text marks the
  // case where just the start of the message is fixed.
  const Case cases[] = {
      {R"({"id":"a","name":"A"})", "Not a bot template: missing field `description`"},
      {R"({"id":"a","name":"A","description":"d","plugins":null})",
       "Not a bot template: invalid type: null, expected a sequence"},
      {R"({"id":"A","name":"A","description":"d"})",
       "A bot template id is lowercase letters, digits, and dashes; \"A\" is not."},
      {R"({"id":"a_b","name":"A","description":"d"})",
       "A bot template id is lowercase letters, digits, and dashes; \"a_b\" is not."},
      {R"({"id":"a b","name":"A","description":"d"})",
       "A bot template id is lowercase letters, digits, and dashes; \"a b\" is not."},
      {R"({"id":"","name":"A","description":"d"})",
       "A bot template id is lowercase letters, digits, and dashes; \"\" is not."},
      {R"({"id":"x","name":"A","description":"   "})", "The bot template x needs a name and a description."},
      {R"({"id":"x","name":" ","description":"d"})", "The bot template x needs a name and a description."},
      {R"({"id":"x","name":"Scout","description":"d","routines":[{"name":" ","schedule":"every 2h","prompt":"p"}]})",
       "A routine of Scout needs a name and a prompt."},
      {R"({"id":"x","name":"Scout","description":"d","routines":[{"name":"Look","schedule":"every 1m","prompt":"p"}]})",
       ""},
      {R"({"id":"-a--","name":"A","description":"d","plugins":["not-in-any-index"]})", "ok"},
  };
  for (const Case& c : cases) {
    const std::string got = checked(c.text);
    if (c.expected.empty()) {
      // The schedule's own message follows the template and routine names.
      EXPECT_TRUE(got.starts_with("Scout \u00b7 Look: ")) << got;
      // Something must follow the names, but its wording belongs to the schedule parser and is not
      // pinned here.
      EXPECT_GT(got.size(), std::string_view("Scout \u00b7 Look: ").size()) << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

TEST(BotTemplateCheck, DefaultsAndTheArrayFormRead) {
  // The unknown member "extra" is ignored, and missing optional members get their defaults.
  auto plain = bot_template_from_value(parsed(R"({"id":"a","name":"A","description":"d","extra":1})"));
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(plain->summary, "");
  EXPECT_EQ(plain->symbol_name, "sparkles");
  EXPECT_EQ(plain->accent, "indigo");
  EXPECT_FALSE(plain->featured);

  // The array form goes by position: id, name, summary, description, symbol name, accent,
  // category, featured, author, plugins, routines, memory. Routines may be arrays as well: name,
  // schedule, prompt. Moving a field in the struct would change what such arrays mean.
  auto array = bot_template_from_value(parsed(R"(["a","A","s","d","sun","red","code",true,"Zelto",["github"],
      [["R","every 2h","p"]],["note"]])"));
  ASSERT_TRUE(array.ok()) << array.error().message();
  EXPECT_EQ(array->routines.at(0).schedule, "every 2h");
  EXPECT_EQ(array->memory, std::vector<std::string>{"note"});
  // All 12 positions are required, so two are too few and the 13 below are too many.
  const std::string too_short = checked(R"(["a","A"])");
  EXPECT_NE(too_short.find("struct BotTemplate with 12 elements"), std::string::npos) << too_short;
  EXPECT_EQ(checked(R"(["a","A","s","d","sun","red","code",true,"Zelto",[],[],[],1])"),
            "Not a bot template: invalid length 13, expected fewer elements in array");
}

TEST(BotTemplateValue, LeavesOutEmptyMembersAndReadsBack) {
  auto plain = bot_template_from_value(parsed(R"({"id":"a","name":"A","description":"d"})"));
  ASSERT_TRUE(plain.ok());
  // Category, featured, author, plugins, routines and memory are left out while empty or false.
  // The summary is written even when empty.
  EXPECT_EQ(json::write_compact(bot_template_to_value(*plain)),
            R"({"accent":"indigo","description":"d","id":"a","name":"A","summary":"","symbol_name":"sparkles"})");

  // Fills each member that was left out above, so the round trip covers those too.
  BotTemplate full = *plain;
  full.category = "code";
  full.featured = true;
  full.author = "Zelto";
  full.plugins = {"github"};
  full.routines = {{"R", "every 2h", "p"}};
  full.memory = {"n"};
  auto back = read_bot_template_value(bot_template_to_value(full));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, full);
}

TEST(TemplateViews, DescribeSchedulesAndNullWhereThereIsNone) {
  const schedule::CalendarSchedules schedules;
  BotTemplate without;
  without.id = "a";
  BotTemplate with = without;
  // "every 1m" is a schedule the check refuses. The view still lists that routine under its name
  // and gives it a null text, so one bad schedule does not cost the whole list.
  with.routines = {{"Often", "every 2h", "p"}, {"Broken", "every 1m", "p"}};
  const std::vector<const BotTemplate*> templates = {&without, &with};
  const json::Array views = collect_template_views(templates, schedules);
  ASSERT_EQ(views.size(), 2u);
  // A template without routines gets an explicit null here, not a missing member.
  EXPECT_TRUE(views[0].find("routines")->is_null());
  const json::Array& routines = views[1].find("routines")->as_array();
  // The expected text comes from the same describer, so a change of its wording does not break
  // this test.
  EXPECT_EQ(*routines[0].find("schedule_text"),
            json::Value(schedules.describe_schedule(*schedules.parse_schedule("every 2h"))));
  EXPECT_TRUE(routines[1].find("schedule_text")->is_null());
  EXPECT_EQ(*routines[1].find("name"), json::Value("Broken"));

  // A schedule that is not a string (a hand-made value) has no text either.
  const json::Value odd = template_view(parsed(R"({"routines":[{"schedule":7}]})"), schedules);
  EXPECT_TRUE(odd.find("routines")->as_array()[0].find("schedule_text")->is_null());
}

}  // namespace
}  // namespace zelto::marketplace
