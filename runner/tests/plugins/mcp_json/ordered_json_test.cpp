// The order-keeping tree: what reading keeps and how the file is written.
#include "runner/src/plugins/mcp_json/ordered_json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>

namespace zelto::mcp_json {
namespace {

// b appears twice: it keeps its first place, before a, and its last value, [2e0,-0.50]. Numbers
// are written as they were spelled, not as 2 and -0.5.
TEST(OrderedJson, RepeatedMemberKeepsFirstPlaceAndLastValue) {
  const Result<OrderedJson> tree = parse_ordered_json(R"({"b":1,"a":{"x":true},"b":[2e0,-0.50],"c":null})");
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  EXPECT_EQ(mcp_json_text(*tree),
            "{\n  \"b\": [\n    2e0,\n    -0.50\n  ],\n  \"a\": {\n    \"x\": true\n  },\n  \"c\": null\n}\n");
}

TEST(OrderedJson, ManyRepeatedMembersStayLinearAndKeepOrder) {
  std::string text = "{";
  // i % 50 gives k0 to k49 four times each, so together with end there are 51 members. k0 comes at
  // 0, 50, 100 and 150, and the last value wins.
  for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i % 50) + "\":" + std::to_string(i) + ",";
  text += "\"end\":0}";
  const Result<OrderedJson> tree = parse_ordered_json(text);
  ASSERT_TRUE(tree.ok());
  ASSERT_EQ(tree->members().size(), 51u);
  EXPECT_EQ(tree->members()[0].name, "k0");
  EXPECT_EQ(tree->members()[0].value.number_text(), "150");
  EXPECT_EQ(tree->members()[50].name, "end");
}

TEST(OrderedJson, TextFormEscapesOnlyWhatJsonNeeds) {
  struct Case {
    const char* name;
    OrderedJson tree;
    const char* text;
  };
  // Quotes, backslashes and control characters below 0x20 are escaped; 0x7f and letters outside
  // ASCII go out as they are. The space after \x7f in the literals also ends the hex escape.
  const Case cases[] = {
      {"empty object", OrderedJson::object(), "{}\n"},
      {"empty array inside", OrderedJson::object({{"a", OrderedJson::array()}, {"o", OrderedJson::object()}}),
       "{\n  \"a\": [],\n  \"o\": {}\n}\n"},
      {"controls and quotes", OrderedJson::string("q\"b\\\n\t\x01\x7f é 日"), "\"q\\\"b\\\\\\n\\t\\u0001\x7f é 日\"\n"},
      {"number kept", OrderedJson::number("1.0e3"), "1.0e3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(mcp_json_text(c.tree), c.text) << c.name;
}

TEST(OrderedJson, ValuesCrossTheEdge) {
  // json::Object orders its members by name, so b is given first here but written after a.
  const json::Value value = json::Object{{"b", 1}, {"a", json::Array{1.5, "x", nullptr, false}}};
  const OrderedJson tree = ordered_from_value(value);
  EXPECT_EQ(mcp_json_text(tree), "{\n  \"a\": [\n    1.5,\n    \"x\",\n    null,\n    false\n  ],\n  \"b\": 1\n}\n");
  EXPECT_EQ(ordered_to_value(tree), value);
  // Crossing to json::Value gives up the spelling of a number: 1e3 arrives as 1000.0.
  EXPECT_EQ(ordered_to_value(*parse_ordered_json(R"({"z":1e3,"a":-2})")), (json::Value(json::Object{{"a", -2}, {"z", 1000.0}})));
}

TEST(OrderedJson, SetReplacesInPlaceAppendsNewAndRemoveClosesTheGap) {
  OrderedJson tree = *parse_ordered_json(R"({"a":1,"b":2,"c":3})");
  tree.set("b", OrderedJson::string("x"));
  tree.set("d", OrderedJson::boolean(true));
  EXPECT_TRUE(tree.remove("a"));
  EXPECT_FALSE(tree.remove("zz"));
  EXPECT_EQ(mcp_json_text(tree), "{\n  \"b\": \"x\",\n  \"c\": 3,\n  \"d\": true\n}\n");
}

TEST(OrderedJson, RepeatedNamesMeetAfterEscapesAreDecoded) {
  const Result<OrderedJson> tree = parse_ordered_json(R"({"ab":1,"z":{"q":0,"\u0071":[]},"a\u0062":2})");
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  EXPECT_EQ(mcp_json_text(*tree), "{\n  \"ab\": 2,\n  \"z\": {\n    \"q\": []\n  }\n}\n");
}

// A copy shares the containers of its source; every kind of change to one
// side leaves the other as it was.
TEST(OrderedJson, CopiesStayApartWhenEitherChanges) {
  const OrderedJson source = *parse_ordered_json(R"({"a":{"b":[1,{"c":"x"}]},"d":true})");
  const std::string written = mcp_json_text(source);
  // Some changes touch the top level, others reach containers further down, where a copy that
  // separated only its outermost container would still change the source.
  const std::function<void(OrderedJson&)> changes[] = {
      [](OrderedJson& tree) { tree.set("d", OrderedJson::string("y")); },
      [](OrderedJson& tree) { tree.remove("a"); },
      [](OrderedJson& tree) { tree.find("a")->find("b")->elements().push_back(OrderedJson()); },
      [](OrderedJson& tree) { tree.find("a")->find("b")->elements()[1].set("c", OrderedJson::number("2")); },
      [](OrderedJson& tree) { tree.members().front().name = "renamed"; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    OrderedJson copy = source;
    EXPECT_EQ(copy, source) << i;
    changes[i](copy);
    EXPECT_NE(copy, source) << i;
    EXPECT_EQ(mcp_json_text(source), written) << i;
    // The same with the roles turned: the side that was copied from is changed, and the copy has
    // to keep its text.
    OrderedJson changed_source = source;
    const OrderedJson untouched = changed_source;
    changes[i](changed_source);
    EXPECT_EQ(mcp_json_text(untouched), written) << i;
  }
}

// Typed access to another kind: reading finds nothing, finding and removing
// leave the value as it is, a change through a mutable accessor starts an
// empty container of that kind.
TEST(OrderedJson, AccessOfAnotherKind) {
  // Being const selects the reading accessors; the mutable ones would turn the value into an empty
  // container.
  const OrderedJson text = OrderedJson::string("x");
  EXPECT_TRUE(text.members().empty());
  EXPECT_TRUE(text.elements().empty());
  EXPECT_EQ(text.find("x"), nullptr);
  EXPECT_FALSE(text.as_bool());
  EXPECT_EQ(OrderedJson::array({OrderedJson::number("1")}).as_string(), "");
  EXPECT_EQ(OrderedJson::object({{"a", OrderedJson()}}).number_text(), "");

  OrderedJson array = OrderedJson::array({OrderedJson()});
  EXPECT_EQ(array.find("a"), nullptr);
  EXPECT_FALSE(array.remove("a"));
  EXPECT_EQ(array, OrderedJson::array({OrderedJson()}));
  array.elements().clear();
  EXPECT_EQ(array, OrderedJson::array());

  OrderedJson number = OrderedJson::number("1");
  // The number gives way to an empty array before the push, so 1 is lost. Then set does the same
  // to the array: true goes, and an object with only k is left.
  number.elements().push_back(OrderedJson::boolean(true));
  EXPECT_EQ(mcp_json_text(number), "[\n  true\n]\n");
  number.set("k", OrderedJson::string("v"));
  EXPECT_EQ(mcp_json_text(number), "{\n  \"k\": \"v\"\n}\n");
}

TEST(OrderedJson, ScalarTexts) {
  // A number gives its written text. An empty string has a text, "", while null and containers
  // have none, so a caller can tell the two apart.
  EXPECT_EQ(scalar_text(OrderedJson::number("8080")), "8080");
  EXPECT_EQ(scalar_text(OrderedJson::boolean(true)), "true");
  EXPECT_EQ(scalar_text(OrderedJson::string("")), "");
  EXPECT_EQ(scalar_text(OrderedJson()), std::nullopt);
  EXPECT_EQ(scalar_text(OrderedJson::array()), std::nullopt);
}

}  // namespace
}  // namespace zelto::mcp_json
