// Filling "${NAME}" references from a plugin's values.
#include "runner/src/plugins/installed/variable_expansion.hpp"

#include <gtest/gtest.h>

namespace zelto::installed {
namespace {

const VariableValues values{
    {"TOKEN", "abc"}, {"EMPTY", ""}, {"BLANK", "  "}, {"NESTED", "${TOKEN}"}, {"", "nameless"}, {"B", "bee"}};

TEST(ExpandVariables, Table) {
  struct Case {
    std::string_view text;
    std::string_view expanded;
    std::optional<std::string_view> if_set;  // none: left out
  };
  const Case cases[] = {
      {"Bearer ${TOKEN}", "Bearer abc", "Bearer abc"},
      {"${MISSING}/x", "${MISSING}/x", std::nullopt},
      {"${MISSING:-dflt}", "dflt", "dflt"},
      {"${EMPTY:-dflt}", "dflt", "dflt"},
      {"${TOKEN:-dflt}", "abc", "abc"},
      {"[${MISSING:-}]", "[]", "[]"},
      {"${EMPTY}", "", std::nullopt},
      {"${BLANK}", "  ", std::nullopt},           // copied, yet not set
      {"${BLANK:-d}", "  ", "  "},                // blank but not empty: the value
      {"a ${TOKEN} ${unclosed", "a abc ${unclosed", "a abc ${unclosed"},
      {"${", "${", "${"},
      {"${}", "nameless", "nameless"},            // the empty name is a name like any
      {"${NESTED}", "${TOKEN}", "${TOKEN}"},      // values are not scanned again
      {"${A:-${B}}", "${B}", "${B}"},             // the first "}" ends the reference
      {"${TOKEN:-x:-y}", "abc", "abc"},
      {"${MISSING:-x:-y}", "x:-y", "x:-y"},
      {"${ TOKEN}", "${ TOKEN}", std::nullopt},   // names are not trimmed
      {"$TOKEN {TOKEN}", "$TOKEN {TOKEN}", "$TOKEN {TOKEN}"},
      {"${TOKEN}${TOKEN}", "abcabc", "abcabc"},
      {"${TOKEN} ${MISSING}", "abc ${MISSING}", std::nullopt},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_variables(c.text, values), c.expanded) << c.text;
    const auto got = expand_if_set(c.text, values);
    if (c.if_set) {
      EXPECT_EQ(got, std::optional<std::string>(std::string(*c.if_set))) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

TEST(ExpandVariables, WithoutTheEmptyNameTheReferenceStays) {
  EXPECT_EQ(expand_variables("${}", {}), "${}");
  EXPECT_FALSE(expand_if_set("${}", {}));
}

}  // namespace
}  // namespace zelto::installed
