/*
 * Pins down how coerce_to_schema, remove_optional_nulls, accepts_null and declared_types treat
 * JSON values and schemas. One table of coercions feeds two tests: the first compares the written
 * result and asks the C++ validator, the second asks Python's jsonschema about the same coerced
 * values, so an expected verdict has to hold for both. The other tests carry their own cases, and
 * the last builds a deeply nested schema in code to reach the depth limit.
 */
#include "agent/src/tool/schema_coercion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/tests/support/json_text.hpp"
#include "base/src/json/write.hpp"
#include "base/src/json_schema/validator.hpp"
#include "base/tests/support/python_oracle.hpp"

namespace zelto::agent {
namespace {

json::Value j(std::string_view text) { return testing::json_value(text); }

struct CoercionCase {
  const char* schema;
  // This is JSON text, so the quotes count: "5" in quotes is a string that may be converted, while
  // a bare 5 is already a number.
  const char* input;
  // The text is compared exactly as write_compact gives it, which tells an integer from a float:
  // "5" becomes 5 under integer but 5.0 under number.
  const char* output;
  // False marks values that still break the schema afterwards. "5.0" under integer is left as a
  // string; under allOf of number and string, "5" becomes 5.0 and then the string "5.0", which the
  // number branch refuses.
  bool valid_after;  // whether the output then validates
  // The script checks all rows in one go, so a single row that raised an exception would cost the
  // verdicts of all the others.
  bool oracle = true;  // false where python-jsonschema cannot load the schema
};

// Each row: the value as the model sent it, and as coerce_to_schema leaves it.
const std::vector<CoercionCase> kCoercions = {
    // integer
    {R"({"type":"integer"})", R"("5")", "5", true},
    {R"({"type":"integer"})", R"(" 7 ")", "7", true},
    {R"({"type":"integer"})", R"("\u00a07\u2003")", "7", true},
    {R"({"type":"integer"})", R"("+5")", "5", true},
    {R"({"type":"integer"})", R"("-0")", "0", true},
    {R"({"type":"integer"})", R"("5.0")", R"("5.0")", false},
    {R"({"type":"integer"})", R"("+")", R"("+")", false},
    {R"({"type":"integer"})", R"("")", R"("")", false},
    {R"({"type":"integer"})", R"("0x10")", R"("0x10")", false},
    {R"({"type":"integer"})", R"("9223372036854775807")", "9223372036854775807", true},
    {R"({"type":"integer"})", R"("-9223372036854775808")", "-9223372036854775808", true},
    {R"({"type":"integer"})", R"("9223372036854775808")", R"("9223372036854775808")", false},
    {R"({"type":"integer"})", "null", "0", true},
    {R"({"type":"integer"})", "true", "1", true},
    {R"({"type":"integer"})", "2.5", "2.5", false},
    // number: a number read from a string is a float
    {R"({"type":"number"})", R"("1.5")", "1.5", true},
    {R"({"type":"number"})", R"("1e3")", "1000.0", true},
    {R"({"type":"number"})", R"("5")", "5.0", true},
    {R"({"type":"number"})", R"(".5")", "0.5", true},
    {R"({"type":"number"})", R"("5.")", "5.0", true},
    {R"({"type":"number"})", R"(" -2.5E-3 ")", "-0.0025", true},
    {R"({"type":"number"})", R"("1e-400")", "0.0", true},
    {R"({"type":"number"})", R"("inf")", R"("inf")", false},
    {R"({"type":"number"})", R"("infinity")", R"("infinity")", false},
    {R"({"type":"number"})", R"("nan")", R"("nan")", false},
    {R"({"type":"number"})", R"("0x1p3")", R"("0x1p3")", false},
    {R"({"type":"number"})", R"("1e400")", R"("1e400")", false},
    {R"({"type":"number"})", R"("1e")", R"("1e")", false},
    {R"({"type":"number"})", R"(".")", R"(".")", false},
    {R"({"type":"number"})", "null", "0", true},
    {R"({"type":"number"})", "false", "0", true},
    // boolean
    {R"({"type":"boolean"})", R"("true")", "true", true},
    {R"({"type":"boolean"})", R"("false")", "false", true},
    {R"({"type":"boolean"})", R"("True")", R"("True")", false},
    {R"({"type":"boolean"})", R"(" true")", R"(" true")", false},
    {R"({"type":"boolean"})", "1", "true", true},
    {R"({"type":"boolean"})", "0", "false", true},
    {R"({"type":"boolean"})", "1.0", "1.0", false},
    {R"({"type":"boolean"})", "2", "2", false},
    {R"({"type":"boolean"})", "null", "false", true},
    // string
    {R"({"type":"string"})", "12", R"("12")", true},
    {R"({"type":"string"})", "5.0", R"("5.0")", true},
    {R"({"type":"string"})", "1e21", R"("1e+21")", true},
    {R"({"type":"string"})", "-3", R"("-3")", true},
    {R"({"type":"string"})", "true", R"("true")", true},
    {R"({"type":"string"})", "null", R"("")", true},
    {R"({"type":"string"})", "[1]", "[1]", false},
    // null
    {R"({"type":"null"})", R"("")", "null", true},
    {R"({"type":"null"})", "0", "null", true},
    {R"({"type":"null"})", "false", "null", true},
    {R"({"type":"null"})", "0.0", "0.0", false},
    {R"({"type":"null"})", R"("x")", R"("x")", false},
    // type lists: a value of one of the types stays; else the first change wins
    {R"({"type":["integer","string"]})", R"("5")", R"("5")", true},
    {R"({"type":["integer","boolean"]})", R"("true")", "true", true},
    {R"({"type":["null","integer"]})", R"("")", "null", true},
    {R"({"type":["integer"]})", R"("5")", "5", true},
    {R"({"type":"color"})", R"("5")", R"("5")", false, false},
    // anyOf, oneOf, allOf
    {R"({"anyOf":[{"type":"integer"},{"type":"string"}]})", R"("5")", R"("5")", true},
    {R"({"anyOf":[{"type":"boolean"},{"type":"integer"}]})", R"("5")", "5", true},
    {R"({"anyOf":[{"type":"boolean"},{"type":"integer"}]})", R"("x")", R"("x")", false},
    {R"({"oneOf":[{"type":"boolean"},{"type":"integer"}]})", R"("true")", "true", true},
    {R"({"allOf":[{"type":"number"},{"type":"string"}]})", R"("5")", R"("5.0")", false},
    // A branch's $ref resolves in the whole schema, so "" fits the string branch.
    {R"({"definitions":{"s":{"type":"string"}},"anyOf":[{"$ref":"#/definitions/s"},{"type":"null"}]})", R"("")",
     R"("")", true},
    // ... also when something elsewhere keeps the whole schema from compiling.
    {R"({"definitions":{"s":{"type":"string"},"bad":{"pattern":"("}},"anyOf":[{"$ref":"#/definitions/s"},{"type":"null"}]})",
     R"("")", R"("")", true, false},
    // A branch that cannot compile fits nothing.
    {R"({"anyOf":[{"type":"nope"},{"type":"null"}]})", R"("")", "null", true, false},
    // members and elements
    {R"({"type":"object","properties":{"a":{"type":"integer"}}})", R"({"a":"1","b":"2"})", R"({"a":1,"b":"2"})", true},
    {R"({"type":"object","properties":{"a":{"type":"integer"}},"additionalProperties":{"type":"boolean"}})",
     R"({"a":"1","b":"true"})", R"({"a":1,"b":true})", true},
    {R"({"properties":{"a":{"type":"integer"}}})", R"({"a":"1"})", R"({"a":"1"})", false},
    {R"({"type":"array","items":{"type":"integer"}})", R"(["1","2"])", "[1,2]", true},
    {R"({"type":"array","items":[{"type":"integer"}]})", R"(["1","2"])", R"([1,"2"])", true},
    {R"({"type":"array","prefixItems":[{"type":"integer"}],"items":{"type":"string"}})", R"(["1"])", R"(["1"])", true},
    {R"({"type":"object","properties":{"edits":{"type":"array","items":{"type":"object","properties":{"n":{"type":"integer"}}}}}})",
     R"({"edits":[{"n":"3"},{"n":4}]})", R"({"edits":[{"n":3},{"n":4}]})", true},
};

TEST(CoerceToSchema, ConvertsValuesTowardTheirDeclaredTypes) {
  for (const CoercionCase& c : kCoercions) {
    json::Value schema = j(c.schema);
    json::Value output = coerce_to_schema(j(c.input), schema);
    EXPECT_EQ(json::write_compact(output), c.output) << c.schema << " with " << c.input;
    auto validator = json_schema::Validator::compile(schema);
    // Some rows hold schemas that do not compile, such as an unknown type name. For those the
    // written output is the whole check, and valid_after is not looked at.
    if (validator.ok()) {
      EXPECT_EQ(validator->is_valid(output), c.valid_after) << c.schema << " with " << c.input;
    }
  }
}

// Guards against the table and the C++ validator sharing one mistake, by asking an independent
// implementation about the same coerced values.
TEST(CoerceToSchema, FinalValuesAgreeWithPythonJsonschema) {
  json::Array rows;
  for (const CoercionCase& c : kCoercions) {
    if (!c.oracle) continue;
    json::Value schema = j(c.schema);
    // The value is sent after coercion, not as the model gave it: the first row becomes
    // {"schema":{"type":"integer"},"value":5}.
    rows.push_back(json::Object{{"schema", schema}, {"value", coerce_to_schema(j(c.input), schema)}});
  }
  // The script opens its first argument as a file holding the rows and prints one JSON array of
  // booleans in the same order, which is what lets the verdicts be matched by position.
  auto output = testing::run_python_oracle(
      "import json, sys\n"
      "from jsonschema import Draft7Validator\n"
      "rows = json.load(open(sys.argv[1]))\n"
      "print(json.dumps([Draft7Validator(r['schema']).is_valid(r['value']) for r in rows]))\n",
      json::write_compact(json::Value(rows)));
  // ASSERT leaves the test here, since the next line dereferences the output; the same holds for
  // the parsed verdicts below.
  ASSERT_TRUE(output.ok()) << output.error().message();
  auto verdicts = json::parse(*output);
  ASSERT_TRUE(verdicts.ok()) << *output;
  // Counts only the rows that were sent, not the rows of the table, so this loop must skip exactly
  // the rows the first loop skipped. Otherwise a skipped row would take the verdict of the row
  // after it, and every later comparison would be off by one.
  std::size_t row = 0;
  for (const CoercionCase& c : kCoercions) {
    if (!c.oracle) continue;
    EXPECT_EQ(verdicts->as_array()[row++].as_bool(), c.valid_after) << c.schema << " with " << c.input;
  }
}

// A null member goes only if its schema is declared under properties, does not accept null, and
// its name is not in required. So {"a":null,"b":1} with a as a string becomes {"b":1}, while an
// undeclared x keeps its null. Entries of required that are not strings are passed over: [5,"b"]
// does not protect a. The rule also reaches into nested objects and into arrays with a single
// items schema, but not into the list form of items, and a null at the top stays.
TEST(RemoveOptionalNulls, DropsNullsOnlyWhereTheSchemaNeitherRequiresNorAllowsThem) {
  struct Case {
    const char* schema;
    const char* input;
    const char* output;
  } cases[] = {
      {R"({"properties":{"a":{"type":"string"}}})", R"({"a":null,"b":1})", R"({"b":1})"},
      {R"({"properties":{"a":{"type":["string","null"]}}})", R"({"a":null})", R"({"a":null})"},
      {R"({"properties":{"a":{"anyOf":[{"type":"string"},{"type":"null"}]}}})", R"({"a":null})", R"({"a":null})"},
      {R"({"properties":{"a":{"oneOf":[{"type":"string"},{}]}}})", R"({"a":null})", R"({"a":null})"},
      {R"({"properties":{"a":{"description":"anything"}}})", R"({"a":null})", R"({"a":null})"},
      {R"({"properties":{"a":true}})", R"({"a":null})", R"({"a":null})"},
      {R"({"properties":{"a":{"type":"string"}},"required":["a"]})", R"({"a":null})", R"({"a":null})"},
      {R"({"properties":{"a":{"type":"string"}},"required":[5,"b"]})", R"({"a":null})", "{}"},
      {R"({"properties":{}})", R"({"x":null})", R"({"x":null})"},
      {R"({"properties":{"o":{"properties":{"a":{"type":"string"}}}}})", R"({"o":{"a":null}})", R"({"o":{}})"},
      {R"({"items":{"properties":{"a":{"type":"string"}}}})", R"([{"a":null},{"a":"x"}])", R"([{},{"a":"x"}])"},
      {R"({"items":[{"properties":{"a":{"type":"string"}}}]})", R"([{"a":null}])", R"([{"a":null}])"},
      {R"({"properties":{"a":{"type":"string"}}})", "null", "null"},
  };
  for (const Case& c : cases) {
    // remove_optional_nulls edits its argument in place, unlike coerce_to_schema, which returns
    // the result, so the value needs a variable of its own.
    json::Value value = j(c.input);
    remove_optional_nulls(value, j(c.schema));
    EXPECT_EQ(json::write_compact(value), c.output) << c.schema << " with " << c.input;
  }
}

// Accepting is the answer where type, anyOf and oneOf say nothing: an enum without null, an allOf
// of strings and even the schema false count as accepting. Malformed keywords, such as 5 for type
// or anyOf, count as refusing. For anyOf and oneOf one accepting branch is enough, and branches
// are judged by the same rule, so a null type inside an anyOf inside a oneOf is found.
TEST(AcceptsNull, FollowsTypesAnyOfAndOneOf) {
  struct Case {
    const char* schema;
    bool accepts;
  } cases[] = {
      {R"({"type":"null"})", true},
      {R"({"type":["string","null"]})", true},
      {R"({"type":"string"})", false},
      {R"({"type":5})", false},
      {R"({"anyOf":[{"type":"string"},{}]})", true},
      {R"({"anyOf":[{"type":"string"}]})", false},
      {R"({"anyOf":5})", false},
      {R"({"oneOf":[{"type":"integer"},{"anyOf":[{"type":"null"}]}]})", true},
      {R"({"allOf":[{"type":"string"}]})", true},
      {R"({"enum":["a"]})", true},
      {"{}", true},
      {"true", true},
      {"false", true},
  };
  for (const Case& c : cases) EXPECT_EQ(accepts_null(j(c.schema)), c.accepts) << c.schema;
}

// Array entries that are not strings are dropped and the others keep their order:
// ["integer",1,"null"] gives integer and null. A type of another kind, a missing type or a schema
// that is not an object gives an empty list, not an error.
TEST(DeclaredTypes, ReadsTheTypeStringOrTheStringsOfItsArray) {
  struct Case {
    const char* schema;
    std::vector<std::string_view> types;
  } cases[] = {
      {R"({"type":"string"})", {"string"}},
      {R"({"type":["integer",1,"null"]})", {"integer", "null"}},
      {R"({"type":5})", {}},
      {"{}", {}},
      {R"("string")", {}},
  };
  for (const Case& c : cases) {
    // The types are compared as string_views, which own no text, so the schema stays in a variable
    // that outlives the comparison.
    json::Value schema = j(c.schema);
    EXPECT_EQ(declared_types(schema), c.types) << c.schema;
  }
}

TEST(SchemaCoercion, StopsDescending128SchemasDeep) {
  // A string "1" at the bottom of 200 arrays of integer items stays a string.
  json::Value schema = json::Object{{"type", "integer"}};
  // This is the JSON string "1", not a number, so an integer schema would convert it if the
  // descent got that far.
  json::Value value = json::Value("1");
  // Schema and value are wrapped together, so each array level of the value meets one items
  // schema. After 200 rounds the string lies well below the limit of 128.
  for (int i = 0; i < 200; ++i) {
    schema = json::Object{{"type", "array"}, {"items", std::move(schema)}};
    value = json::Array{std::move(value)};
  }
  json::Value coerced = coerce_to_schema(value, schema);
  // Only the innermost string could have changed, so equality with the input shows that the
  // descent stopped before reaching it, and that the levels above came back intact.
  EXPECT_EQ(coerced, value);
  // The same shapes at a depth of one do convert, which shows that the depth, and not the way the
  // schema is built, kept the string above unchanged.
  json::Value shallow = coerce_to_schema(json::Array{json::Value("1")},
                                         json::Object{{"type", "array"}, {"items", json::Object{{"type", "integer"}}}});
  EXPECT_EQ(json::write_compact(shallow), "[1]");
}

}  // namespace
}  // namespace zelto::agent
