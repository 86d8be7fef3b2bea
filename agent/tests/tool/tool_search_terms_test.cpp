/*
 * Checks which words of a tool's JSON schema are collected as search terms, in which order, and
 * which words count for a search. The collector appends to a list owned by the caller and passes
 * over parts of the schema that have an unexpected type.
 */
#include "agent/src/tool/tool_search_terms.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"

namespace zelto::agent {
namespace {

// A schema gives its own description first, then all its property names in sorted order, and only
// then what lies inside them: D, a, b, B. Branches are read as anyOf, oneOf, allOf, whatever their
// order in the text. An array under items and the bare 3 in anyOf add nothing.
TEST(CollectSchemaTerms, WalksDescriptionsPropertiesItemsAndBranchesInOrder) {
  struct Case {
    const char* schema;
    std::vector<std::string> terms;
  } cases[] = {
      {R"({"description":"D","properties":{"b":{"description":"B"},"a":{}}})", {"D", "a", "b", "B"}},
      {R"({"anyOf":[{"description":"X"},3,{"properties":{"p":{}}}]})", {"X", "p"}},
      {R"({"description":5})", {}},
      {R"({"properties":["a"]})", {}},
      {R"({"properties":{}})", {}},
      {R"({"items":[{"description":"I"}]})", {}},
      {R"({"items":{"description":"I","properties":{"q":{}}}})", {"I", "q"}},
      {R"({"allOf":[{"description":"3"}],"oneOf":[{"description":"2"}],"anyOf":[{"description":"1"}]})",
       {"1", "2", "3"}},
      {R"({"title":"T","enum":["e"],"$ref":"#/r","additionalProperties":{"description":"A"},)"
       R"("prefixItems":[{"description":"P"}]})",
       {}},
      {R"("just text")", {}},
  };
  for (const Case& c : cases) {
    auto schema = json::parse(c.schema);
    ASSERT_TRUE(schema.ok()) << c.schema;
    // The entry already in the list must survive in front, which shows that terms are appended.
    std::vector<std::string> terms = {"kept"};
    collect_schema_terms(*schema, terms);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.terms.begin(), c.terms.end());
    EXPECT_EQ(terms, expected) << c.schema;
  }
}

TEST(CollectSchemaTerms, StopsDescending128SchemasDeep) {
  json::Value schema = json::Object{{"description", "bottom"}};
  // Each turn wraps the schema in one more items level, so the only description ends up 200 levels
  // down, beyond the limit, and nothing may be collected.
  for (int i = 0; i < 200; ++i) schema = json::Object{{"items", std::move(schema)}};
  std::vector<std::string> terms;
  collect_schema_terms(schema, terms);
  EXPECT_TRUE(terms.empty());
}

// The comparison is exact: "a" is refused but "A" passes, and "withs" passes although it begins
// with a stop word.
TEST(IsSearchWord, RefusesTheEmptyWordAndTheStopWords) {
  for (const char* stop : {"", "a", "an", "as", "at", "be", "by", "in", "is", "it", "of", "on", "or", "to", "and",
                           "are", "for", "the", "from", "that", "this", "with"}) {
    EXPECT_FALSE(is_search_word(stop)) << stop;
  }
  for (const char* word : {"The", "A", "file", "read", "x", "withs", "there", "these", "while"}) {
    EXPECT_TRUE(is_search_word(word)) << word;
  }
}

}  // namespace
}  // namespace zelto::agent
