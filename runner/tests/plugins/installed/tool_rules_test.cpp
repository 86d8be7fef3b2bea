// Tool patterns, the exposure decision and the read-only rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/src/plugins/installed/tool_rules.hpp"

namespace zelto::installed {
namespace {

// An asterisk is a wildcard just at the end of a pattern, where it stands for any rest, even an
// empty one: "get_*" matches "get_" but not "get". Elsewhere it is a plain character, so "a*b"
// matches only itself and "**" means names that start with "*". Case counts throughout.
TEST(ToolPattern, Matches) {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    bool matches;
  };
  const Case cases[] = {
      {"get_*", "get_issue", true},  {"get_*", "get_", true},        {"get_*", "Get_issue", false},
      {"get_*", "list_issues", false}, {"get_*", "get", false},      {"search", "search", true},
      {"search", "search_code", false}, {"search", "Search", false}, {"*", "anything", true},
      {"*", "", true},               {"", "", true},                 {"", "a", false},
      {"a*b", "a*b", true},          {"a*b", "axb", false},          {"a*b", "a*bc", false},
      {"**", "*x", true},            {"**", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_pattern_matches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
  }
}

// Wraps each name in a tool object, filters the list and unwraps what is left, so a case can
// compare plain names and also sees their order.
std::vector<std::string> shown_names(const plugins::ToolHints& hints, const std::vector<std::string>& names) {
  std::vector<json::Value> tools;
  for (const std::string& name : names) tools.push_back(json::Value(json::Object{{"name", json::Value(name)}}));
  std::vector<std::string> shown;
  // The name is read without a check, which holds because each tool built above has a text name.
  for (const json::Value& tool : filter_tools_by_hints(hints, tools)) shown.push_back(tool.find("name")->as_string());
  return shown;
}

TEST(ToolExposure, Decision) {
  struct Case {
    std::string_view name;
    plugins::ToolHints hints;
    std::vector<std::string> tools;
    std::vector<std::string> shown;
  };
  // Hints list the readonly patterns, then the hide patterns, then the rules, where true means
  // hidden. A rule identical to the name decides first, then the first rule that matches, then the
  // hide patterns; otherwise the tool is shown. In the first case get_me is shown by its own rule,
  // get_x is hidden by "get_*", and list is shown because nothing matches it.
  const Case cases[] = {
      {"an identical rule wins although it comes later",
       {{}, {}, {{"get_*", true}, {"get_me", false}}},
       {"get_me", "get_x", "list"},
       {"get_me", "list"}},
      {"a rule decides over hide", {{}, {"*"}, {{"a*", false}}}, {"ab", "b"}, {"ab"}},
      {"the first matching rule decides", {{}, {}, {{"a*", true}, {"ab*", false}}}, {"abc", "b"}, {"b"}},
      {"an identical pattern is taken literally", {{}, {}, {{"a*", false}, {"*", true}}}, {"*", "a*", "x"}, {"a*"}},
      {"hide by pattern", {{}, {"delete_*", "drop"}, {}}, {"delete_repo", "drop", "dropped", "get"}, {"dropped", "get"}},
      {"readonly plays no part", {{"*"}, {}, {}}, {"a", "b"}, {"a", "b"}},
      {"empty hints show every tool in order", {}, {"z", "a", "m", ""}, {"z", "a", "m", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown_names(c.hints, c.tools), c.shown) << c.name;
  }
}

TEST(ToolExposure, FindToolRuleWithItsOwnLists) {
  const std::vector<plugins::ToolRule> rules = {{"*", false}, {"secret", true}};
  const std::vector<std::string> hide = {"*"};
  // The result is true for a hidden tool. "secret" has its own rule, which beats the earlier "*".
  // "public" falls to the "*" rule, which shows it although the hide list holds "*" too; without
  // rules that list hides it.
  EXPECT_TRUE(find_tool_rule(rules, hide, "secret"));
  EXPECT_FALSE(find_tool_rule(rules, hide, "public"));
  EXPECT_TRUE(find_tool_rule({}, hide, "public"));
  EXPECT_FALSE(find_tool_rule({}, {}, "public"));
}

TEST(ToolExposure, FindToolRuleCases) {
  struct Case {
    std::string_view name;
    std::vector<plugins::ToolRule> rules;
    std::vector<std::string> hide;
    std::string_view tool;
    bool hidden;
  };
  // The first two cases swap the order of the same rules and get the same answer, so an exact rule
  // wins from either position.
  const Case cases[] = {
      {"exact hide after a wildcard show", {{"get_*", false}, {"get_me", true}}, {}, "get_me", true},
      {"exact hide before a wildcard show", {{"get_me", true}, {"get_*", false}}, {}, "get_me", true},
      {"a lone asterisk hidden hides every tool", {{"*", true}}, {}, "anything", true},
      {"a lone asterisk hidden hides the empty name", {{"*", true}}, {}, "", true},
      {"a wildcard hide pattern without a rule", {}, {"drop_*"}, "drop_table", true},
      {"an exact rule shows what a hide pattern hides", {{"drop_table", false}}, {"drop_*"}, "drop_table", false},
      {"the prefix must match from the start", {{"get_*", true}}, {}, "forget_me", false},
      {"no rule and no pattern", {}, {}, "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_tool_rule(c.rules, c.hide, c.tool), c.hidden) << c.name;
  }
}

TEST(ToolExposure, ToolsWithoutATextNameCountAsTheEmptyName) {
  const std::vector<json::Value> tools = {json::Value(json::Object{}),
                                          json::Value(json::Object{{"name", json::Value(5)}}),
                                          json::Value(json::Object{{"name", json::Value("a")}})};
  // The empty pattern matches only the empty name. The tool without a name and the one whose name
  // is the number 5 both count as that, so just "a" is left.
  const plugins::ToolHints hide_empty{{}, {""}, {}};
  const auto shown = filter_tools_by_hints(hide_empty, tools);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], tools[2]);
}

TEST(ToolReadOnly, ByReadonlyPatternsOnly) {
  // The first list alone decides. The hide list and the rules are filled so that they would give
  // other answers if they were consulted: get_me is hidden by its rule, and create_issue is shown
  // by "*".
  const plugins::ToolHints hints{{"get_*", "search"}, {"*"}, {{"get_me", true}, {"*", false}}};
  EXPECT_TRUE(tool_is_read_only(hints, "get_me"));  // hidden, and still read-only
  EXPECT_TRUE(tool_is_read_only(hints, "search"));
  EXPECT_FALSE(tool_is_read_only(hints, "search_code"));
  EXPECT_FALSE(tool_is_read_only(hints, "create_issue"));  // shown, and not read-only
  EXPECT_FALSE(tool_is_read_only({}, "get_me"));
}

}  // namespace
}  // namespace zelto::installed
