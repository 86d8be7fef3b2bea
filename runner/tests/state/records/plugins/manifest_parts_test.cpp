// The records a manifest holds besides its servers: variables, skills and
// tool hints with their rules.
#include <gtest/gtest.h>

#include "runner/src/state/records/plugins/skill_spec.hpp"
#include "runner/src/state/records/plugins/tool_hints.hpp"
#include "runner/src/state/records/plugins/variable_spec.hpp"
#include "runner/tests/support/record_forms.hpp"

namespace zelto::plugins {
namespace {

using namespace zelto::testing;

// Every member is written even at its default, so this is what an input holding only the name must
// produce. The order here is declaration order; the constant below holds the same members sorted
// by name.
constexpr std::string_view bare_variable = R"({"name":"K","description":"","secret":false,"required":false})";
constexpr std::string_view bare_variable_value = R"({"description":"","name":"K","required":false,"secret":false})";

TEST(VariableSpecRecord, Reading) {
  // Only name is required. Names match by exact case, so "Secret" counts as unknown and its array
  // value is skipped without a type check. An array fills name, description, secret and required
  // by position, and items left off the end take their defaults.
  const FormCase forms[] = {
      {"a name only", R"({"name":"K"})", bare_variable, bare_variable_value},
      {"every member", R"({"required":true,"secret":true,"description":"Your token","name":"GITHUB_TOKEN"})",
       R"({"name":"GITHUB_TOKEN","description":"Your token","secret":true,"required":true})",
       R"({"description":"Your token","name":"GITHUB_TOKEN","required":true,"secret":true})"},
      {"other members of any type skipped", R"({"name":"K","default":null,"Secret":[1,{"a":2}]})", bare_variable,
       bare_variable_value},
      {"an array of the name", R"(["K"])", bare_variable, bare_variable_value},
      {"an array of four", R"(["K","d",true,false])", R"({"name":"K","description":"d","secret":true,"required":false})",
       R"({"description":"d","name":"K","required":false,"secret":true})"},
  };
  expect_forms<VariableSpec>(forms);
  // Leaving a member out gives its default, but an explicit null is a type fault. The array of
  // five appears twice because the two ways of reading word the fault differently: text reports
  // trailing characters, a parsed value reports the length 5. Each case is therefore limited to
  // one way.
  const ReadCase faults[] = {
      {"Name is not name", R"({"Name":"K"})", "", "missing field `name`"},
      {"name twice", R"({"name":"K","name":"K"})", "", "duplicate field `name`", text_only},
      {"null secret", R"({"name":"K","secret":null})", "", "invalid type: null, expected a boolean"},
      {"null description", R"({"name":"K","description":null})", "", "invalid type: null, expected a string"},
      {"an empty array", "[]", "", "invalid length 0, expected struct VariableSpec with 4 elements"},
      {"an array of five", R"(["K","",false,false,1])", "", "trailing characters", text_only},
      {"an array of five", R"(["K","",false,false,1])", "", "invalid length 5, expected fewer elements in array",
       value_only},
      {"a text", R"("K")", "", "invalid type: string \"K\", expected struct VariableSpec"},
  };
  expect_toolkit_reads<VariableSpec>(faults);
}

TEST(SkillSpecRecord, Reading) {
  // The description may be left out of an object and is then written as an empty string. In an
  // array it sits between the two required members, so content can only be given as the third
  // item.
  const FormCase forms[] = {
      {"no description", R"({"content":"# Review\n","name":"Review"})",
       R"({"name":"Review","description":"","content":"# Review\n"})",
       R"({"content":"# Review\n","description":"","name":"Review"})"},
      {"an array of three", R"(["n","d","c"])", R"({"name":"n","description":"d","content":"c"})",
       R"({"content":"c","description":"d","name":"n"})"},
  };
  expect_forms<SkillSpec>(forms);
  // The length 2 reported for a one-item array is the position of the missing item, not the size
  // of the input. After "n", description falls back to its default at position 1, and content at
  // position 2 has none.
  const ReadCase faults[] = {
      {"no name", R"({"content":"c"})", "", "missing field `name`"},
      {"no content", R"({"name":"n","description":"d"})", "", "missing field `content`"},
      {"an array of the name", R"(["n"])", "", "invalid length 2, expected struct SkillSpec with 3 elements"},
      {"null", "null", "", "invalid type: null, expected struct SkillSpec"},
  };
  expect_toolkit_reads<SkillSpec>(faults);
}

TEST(ToolHintsRecord, Reading) {
  // Empty lists are not written, so {}, [] and three empty lists all give {}. Declaration order is
  // readonly, hide, exposure, which is why [[],["x"]] sets hide. Exposure rules may mix objects
  // and arrays in one list, and both come out as objects. A rule's hidden flag is written even
  // when false, unlike the empty lists around it.
  const FormCase forms[] = {
      {"empty", "{}", "{}", "{}"},
      {"empty lists are left out", R"({"exposure":[],"hide":[],"readonly":[]})", "{}", "{}"},
      {"readonly alone", R"({"readonly":["get_*"]})", R"({"readonly":["get_*"]})", R"({"readonly":["get_*"]})"},
      {"every list", R"({"exposure":[{"hidden":true,"pattern":"*"},["get_me",false]],"hide":["delete_*"],"readonly":["get_*","search"]})",
       R"({"readonly":["get_*","search"],"hide":["delete_*"],"exposure":[{"pattern":"*","hidden":true},)"
       R"({"pattern":"get_me","hidden":false}]})",
       R"({"exposure":[{"hidden":true,"pattern":"*"},{"hidden":false,"pattern":"get_me"}],"hide":["delete_*"],)"
       R"("readonly":["get_*","search"]})"},
      {"an empty array", "[]", "{}", "{}"},
      {"an array of two", R"([[],["x"]])", R"({"hide":["x"]})", R"({"hide":["x"]})"},
  };
  expect_forms<ToolHints>(forms);
  // Null does not stand for an empty list. Both members of a rule are required, and an empty rule
  // names pattern because it is declared first. A rule array of one stops at position 1, where
  // hidden is missing. A list given twice is a fault in text even when the first one is empty.
  const ReadCase faults[] = {
      {"null hide", R"({"hide":null})", "", "invalid type: null, expected a sequence"},
      {"a number among patterns", R"({"readonly":["a",1]})", "", "invalid type: integer `1`, expected a string"},
      {"a rule without hidden", R"({"exposure":[{"pattern":"a"}]})", "", "missing field `hidden`"},
      {"a rule without either", R"({"exposure":[{}]})", "", "missing field `pattern`"},
      {"hidden as text", R"({"exposure":[{"pattern":"a","hidden":"true"}]})", "",
       "invalid type: string \"true\", expected a boolean"},
      {"a rule array of one", R"({"exposure":[["a"]]})", "", "invalid length 1, expected struct ToolRule with 2 elements"},
      {"a rule as text", R"({"exposure":["a"]})", "", "invalid type: string \"a\", expected struct ToolRule"},
      {"hide twice", R"({"hide":[],"hide":["a"]})", "", "duplicate field `hide`", text_only},
      {"a text", R"("x")", "", "invalid type: string \"x\", expected struct ToolHints"},
  };
  expect_toolkit_reads<ToolHints>(faults);
}

}  // namespace
}  // namespace zelto::plugins
