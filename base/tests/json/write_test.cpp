/*
 * Pins down the exact text that JSON values turn into, and the rules of the value type that show
 * in that text. Trees built in code go through the compact and pretty writers and are compared
 * with whole expected strings, so a change in key order, spacing, escapes or number format fails.
 * The streaming writer is driven call by call and held to the same format. Later tests use compact
 * text as the yardstick for key order, repeated keys and equality. The tests keep no common state,
 * as each builds its own values.
 */
#include "base/src/json/write.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/src/json/parse.hpp"
#include "base/src/json/writer.hpp"

namespace zelto::json {
namespace {

// Lists its keys out of order on purpose and holds empty containers, a control character and a
// NaN, so a single tree exercises sorting, closed brackets, escapes and the null written for
// numbers that JSON cannot express.
Value sample() {
  return Object{
      {"name", "grep"},
      {"b", Array{1, -2, 2.5, true, nullptr, Array{}, Object{}}},
      {"_a", Object{{"z", Array{Object{{"k", "v"}}}}, {"y", "é\n"}}},
      {"B", std::numeric_limits<double>::quiet_NaN()},
  };
}

TEST(WriteValue, CompactListsKeysInByteOrder) {
  EXPECT_EQ(write_compact(sample()),
            R"({"B":null,"_a":{"y":"é\n","z":[{"k":"v"}]},"b":[1,-2,2.5,true,null,[],{}],"name":"grep"})");
  EXPECT_EQ(write_compact(Value()), "null");
  EXPECT_EQ(write_compact(Value("x")), R"("x")");
  // Keys sort by their bytes taken as unsigned: B is 0x42, _ is 0x5F, a is 0x61 and é starts with
  // 0xC3. With signed bytes é would come first.
  EXPECT_EQ(write_compact(Value(Object{{"é", 1}, {"a", 2}, {"_a", 3}, {"B", 4}})), R"({"B":4,"_a":3,"a":2,"é":1})");
}

// Empty containers stay closed on one line, also when nested, while a container with content puts
// each element on a line of its own.
TEST(WriteValue, PrettyIndentsTwoSpacesWithoutFinalLineBreak) {
  EXPECT_EQ(write_pretty(sample()),
            "{\n"
            "  \"B\": null,\n"
            "  \"_a\": {\n"
            "    \"y\": \"é\\n\",\n"
            "    \"z\": [\n"
            "      {\n"
            "        \"k\": \"v\"\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.5,\n"
            "    true,\n"
            "    null,\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"name\": \"grep\"\n"
            "}");
  EXPECT_EQ(write_pretty(Value(Array{})), "[]");
  // A double with a whole value keeps a fraction, which tells it apart from the integer 3 in the
  // text.
  EXPECT_EQ(write_pretty(Value(3.0)), "3.0");
  std::string out = "x: ";
  // The last argument is the nesting level of the value. The opening bracket continues the current
  // line, the element sits at level 3 with 6 spaces and the closing bracket returns to level 2
  // with 4.
  append_pretty(out, Value(Array{1}), 2);
  EXPECT_EQ(out, "x: [\n      1\n    ]");
}

// 100,000 wrappers around one empty array make 100,001 arrays with two brackets each, so 200,002
// bytes. One stack frame per level could exhaust the stack here.
TEST(WriteValue, WritesDeepTreesWithoutRecursion) {
  Value deep = Array{};
  for (int i = 0; i < 100'000; ++i) {
    Array wrapper;
    wrapper.push_back(std::move(deep));
    deep = std::move(wrapper);
  }
  std::string text = write_compact(deep);
  EXPECT_EQ(text.size(), 2u * 100'001);
  EXPECT_EQ(text.substr(0, 3), "[[[");
  // Take the tree apart level by level: its destructor would recurse.
  while (deep.is_array() && !deep.as_array().empty()) {
    // The child passes through inner because it lives inside the array that the assignment to deep
    // replaces. The loop ends at the innermost array, which is empty.
    Value inner = std::move(deep.as_array()[0]);
    deep = std::move(inner);
  }
}

TEST(StreamingWriter, WritesMembersInTheCallersOrder) {
  // Both styles run the same calls, so the two expected texts may differ in white space only.
  auto write = [](Writer::Style style) {
    std::string out;
    Writer w(out, style);
    w.begin_object();
    w.key("name").write_string("grep");
    w.key("description").write_string("Search \"files\"");
    w.key("parameters").begin_object();
    w.key("type").write_string("object");
    w.key("required").begin_array().write_string("pattern").end_array();
    // The caller's order holds for key() calls. A whole Object comes out in its own byte order, so
    // z and a swap here.
    w.key("properties").write_value(Object{{"z", 1}, {"a", Array{}}});
    w.key("empty").begin_object().end_object();
    w.end_object();
    // 1e16 is written as 1e+16 with no added fraction, unlike 3.0.
    w.key("n").begin_array().write_unsigned(1).write_signed(-1).write_float(1e16).write_bool(false).write_null().end_array();
    w.end_object();
    return out;
  };
  EXPECT_EQ(write(Writer::Style::compact),
            R"({"name":"grep","description":"Search \"files\"","parameters":{"type":"object",)"
            R"("required":["pattern"],"properties":{"a":[],"z":1},"empty":{}},"n":[1,-1,1e+16,false,null]})");
  EXPECT_EQ(write(Writer::Style::pretty),
            "{\n"
            "  \"name\": \"grep\",\n"
            "  \"description\": \"Search \\\"files\\\"\",\n"
            "  \"parameters\": {\n"
            "    \"type\": \"object\",\n"
            "    \"required\": [\n"
            "      \"pattern\"\n"
            "    ],\n"
            "    \"properties\": {\n"
            "      \"a\": [],\n"
            "      \"z\": 1\n"
            "    },\n"
            "    \"empty\": {}\n"
            "  },\n"
            "  \"n\": [\n"
            "    1,\n"
            "    -1,\n"
            "    1e+16,\n"
            "    false,\n"
            "    null\n"
            "  ]\n"
            "}");
}

TEST(StreamingWriter, PrettyOutputMatchesTheValueWriter) {
  auto value = parse(R"({"a":[1,{"b":[[],{}],"c":"d"}],"e":{}})");
  ASSERT_TRUE(value.ok());
  std::string out;
  // The temporary writer lives until the end of this statement, before out is compared.
  Writer(out, Writer::Style::pretty).write_value(*value);
  EXPECT_EQ(out, write_pretty(*value));
}

TEST(StreamingWriter, CountsNumbersThatAreNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::string out;
  Writer w(out);
  w.begin_array().write_float(1.5).write_float(nan);
  EXPECT_EQ(w.non_finite_numbers(), 1u);
  // Numbers nested in a whole value count too: -inf and the inner NaN raise the count from 1 to 3,
  // while 2.0 and the integer 3 add nothing.
  w.write_value(Value(Array{Value(-inf), Value(Object{{"a", Value(nan)}, {"b", Value(2.0)}})}));
  w.write_value(Value(Object{{"c", Value(3)}}));
  w.end_array();
  EXPECT_EQ(out, R"([1.5,null,[null,{"a":null,"b":2.0}],{"c":3}])");
  EXPECT_EQ(w.non_finite_numbers(), 3u);
}

TEST(Value, KeepsKeysInUnsignedByteOrderAndTheLastOfRepeats) {
  Object object{{"b", 1}, {"a", 2}, {"b", 3}};
  EXPECT_EQ(write_compact(object), R"({"a":2,"b":3})");
  object.set("é", 4);
  object.set("B", 5);
  // The index operator adds a missing key in its sorted place, just as set() does.
  object["_a"] = 6;
  EXPECT_EQ(write_compact(object), R"({"B":5,"_a":6,"a":2,"b":3,"é":4})");
  EXPECT_TRUE(object.erase("a"));
  EXPECT_FALSE(object.erase("a"));
  ASSERT_NE(object.find("é"), nullptr);
  EXPECT_EQ(object.find("é")->as_u64(), 4u);
  EXPECT_EQ(object.find("x"), nullptr);

  Value value;
  // Indexing a null value turns it into an object, and the null member made for k becomes one in
  // turn.
  value["k"]["j"] = "v";
  EXPECT_EQ(write_compact(value), R"({"k":{"j":"v"}})");
  // Unsorted members with repeats are accepted: z takes 1 and then 3, a takes 2 and then 4, and
  // the later ones stay.
  EXPECT_EQ(write_compact(Object::from_members({{"z", 1}, {"a", 2}, {"z", 3}, {"a", 4}})), R"({"a":4,"z":3})");
}

// Integer types do not matter, but 1 and 1.0 differ, as do 0.0 and -0.0. NaN and the infinities
// equal null, because they are written as null. Invalid UTF-8 bytes equal the replacement
// character EF BF BD, in keys as well as in strings.
TEST(Value, IsEqualExactlyWhenItsCompactTextsAre) {
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value(5u), Value(5), true},
      {Value(std::int64_t{5}), Value(std::uint64_t{5}), true},
      {Value(-5), Value(-5L), true},
      {Value(1), Value(1.0), false},
      {Value(0.0), Value(-0.0), false},
      {Value(0.5), Value(0.5), true},
      {Value(std::numeric_limits<double>::quiet_NaN()), Value(), true},
      {Value(std::numeric_limits<double>::infinity()), Value(std::numeric_limits<double>::quiet_NaN()), true},
      {Value("\x80"), Value("\xFF"), true},
      {Value("\x80"), Value("\xEF\xBF\xBD"), true},
      {Value("a"), Value("b"), false},
      {Value(Array{1, "x"}), Value(Array{1u, "x"}), true},
      {Value(Array{1}), Value(Array{1, 2}), false},
      {Value(Object{{"a", 1}}), Value(Object{{"a", 1}}), true},
      {Value(Object{{"a", 1}}), Value(Object{{"b", 1}}), false},
      {Value(Object{{"\x80", 1}}), Value(Object{{"\xFE", 1}}), true},
      {Value(Object{}), Value(Array{}), false},
      {Value(false), Value(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << write_compact(c.a) << " vs " << write_compact(c.b);
    // Checks the other half of the rule, so that operator== and the writer cannot drift apart.
    EXPECT_EQ(write_compact(c.a) == write_compact(c.b), c.equal) << write_compact(c.a);
  }
}

TEST(Value, GivesNumericViews) {
  // A view gives nullopt when the number does not fit, rather than wrapping: UINT64_MAX is above
  // the signed range, and -1 below the unsigned one.
  EXPECT_EQ(Value(UINT64_MAX).as_i64(), std::nullopt);
  EXPECT_EQ(Value(-1).as_u64(), std::nullopt);
  EXPECT_EQ(Value(-1).as_i64(), -1);
  EXPECT_EQ(Value(7u).as_f64(), 7.0);
  EXPECT_EQ(Value(2.5).as_u64(), std::nullopt);
  EXPECT_EQ(Value("1").as_f64(), std::nullopt);
  // The sign picks the kind, not the C++ type: both literals are int, yet 3 is stored as unsigned.
  EXPECT_EQ(Value(-3).kind(), Value::Kind::signed_integer);
  EXPECT_EQ(Value(3).kind(), Value::Kind::unsigned_integer);
}

}  // namespace
}  // namespace zelto::json
