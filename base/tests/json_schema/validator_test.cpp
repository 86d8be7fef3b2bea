/*
 * Pins down how JSON Schema documents are compiled and what validation reports. Most tests follow
 * one path: schema text is parsed, compiled and checked for success, and only then are instances
 * run through the validator. The schema stays in a local variable for as long as its validator is
 * used. Error lists are compared as rendered text, so order, pointer, keyword and wording all
 * count. Further tests cover shortened values in messages, the choice of draft, schemas that must
 * be refused, limits on pattern and nesting work, and the check of a single subschema within its
 * document.
 */
#include "base/src/json_schema/validator.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/tests/support/json_text.hpp"
#include "base/src/json/write.hpp"

namespace zelto::json_schema {
namespace {

json::Value j(std::string_view text) { return testing::json_value(text); }

// The piece may be longer than one character, so the result has times multiplied by the length of
// the piece. Zero times gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The message for a value whose JSON text is cut after `kept` (80 characters).
std::string quoted_cut(const std::string& kept) { return fmt::format("\"{}… is not of type \"integer\"", kept); }

// Puts each error on a line of its own, such as: [/count] type: "5.0" is not of type "integer". An
// empty pointer, meaning the whole instance, shows as []. An empty list gives an empty string, so
// a valid instance compares equal to a case without errors.
std::string show(const std::vector<ValidationError>& errors) {
  std::string out;
  for (const ValidationError& error : errors) {
    out += "[" + error.instance_pointer + "] " + error.keyword + ": " + error.message;
    if (error.missing_property) out += " (missing " + *error.missing_property + ")";
    out += "\n";
  }
  return out;
}

// A combining keyword decides which errors surface. allOf, dependencies, propertyNames and the
// chosen branch of if pass on the errors of their subschema under its own keyword, such as
// minLength. anyOf, oneOf, not and contains report one error of their own and hide those of the
// branches. additionalProperties does either: false gives one error at the parent that names the
// extra members, while a schema gives errors at the member, such as /a.
TEST(Validator, ReportsEveryErrorWithItsPointerKeywordAndMessage) {
  struct Case {
    // Read as draft 7 unless $schema says otherwise. In draft 4 exclusiveMaximum is a boolean that
    // changes how maximum works, so the error carries the keyword maximum. Draft 4 also refuses
    // 1.0 as an integer, which the default accepts.
    const char* schema;
    // Kept as text because the spelling of a number matters: 1.0 parses to a double and is quoted
    // as 1.0 in messages. const, enum and uniqueItems still compare numbers by value, so 1.0
    // satisfies a const of 1 and [1, 1.0] has a repeat. 1, true and "1" remain distinct.
    const char* instance;
    // In the order in which they must be reported: keywords of one schema before those of its
    // properties, and properties by ascending name, so /c comes before /d. The last member is
    // filled for required only. An unmet entry of dependencies names the property in its message
    // but leaves that member empty.
    std::vector<ValidationError> errors;
  } cases[] = {
      {R"({"type":"object","required":["path"]})", "{}",
       {{"", "required", R"("path" is a required property)", "path"}}},
      {R"({"properties":{"count":{"type":"integer"}}})", R"({"count":"5.0"})",
       {{"/count", "type", R"("5.0" is not of type "integer")", {}}}},
      {R"({"type":["integer","null"]})", R"("x")", {{"", "type", R"("x" is not of type "integer", "null")", {}}}},
      {R"({"properties":{"a":{}},"additionalProperties":false})", R"({"a":1,"x":2})",
       {{"", "additionalProperties", R"(Additional properties are not allowed ("x" was unexpected))", {}}}},
      {R"({"patternProperties":{"^p":{}},"additionalProperties":false})", R"({"y":1,"p1":2,"x":3})",
       {{"", "additionalProperties", R"(Additional properties are not allowed ("x", "y" were unexpected))", {}}}},
      {R"({"additionalProperties":{"type":"string"}})", R"({"a":1})",
       {{"/a", "type", R"(1 is not of type "string")", {}}}},
      // One schema: type, enum, then the number keywords.
      {R"({"type":"integer","enum":[1,2],"minimum":3})", "2.5",
       {{"", "type", R"(2.5 is not of type "integer")", {}},
        {"", "enum", "2.5 is not one of [1,2]", {}},
        {"", "minimum", "2.5 is less than the minimum of 3", {}}}},
      // Nested: required in list order, then properties in ascending order.
      {R"({"required":["b","a"],"properties":{"d":{"minimum":3},"c":{"type":"string"}}})", R"({"d":1,"c":5})",
       {{"", "required", R"("b" is a required property)", "b"},
        {"", "required", R"("a" is a required property)", "a"},
        {"/c", "type", R"(5 is not of type "string")", {}},
        {"/d", "minimum", "1 is less than the minimum of 3", {}}}},
      {R"({"const":5})", "4", {{"", "const", "5 was expected", {}}}},
      {R"({"const":1})", "1.0", {}},
      {R"({"enum":[1,"a"]})", "1.0", {}},
      {R"({"multipleOf":0.01})", "0.015", {{"", "multipleOf", "0.015 is not a multiple of 0.01", {}}}},
      {R"({"multipleOf":0.01})", "4.02", {}},
      {R"({"multipleOf":0.0001})", "0.0075", {}},
      {R"({"multipleOf":3})", "1e300", {{"", "multipleOf", "1e+300 is not a multiple of 3", {}}}},
      {R"({"multipleOf":2.5})", "10", {}},
      {R"({"maximum":3})", "3.5", {{"", "maximum", "3.5 is greater than the maximum of 3", {}}}},
      {R"({"exclusiveMaximum":3})", "3", {{"", "exclusiveMaximum", "3 is greater than or equal to the maximum of 3", {}}}},
      {R"({"exclusiveMinimum":3})", "3.0", {{"", "exclusiveMinimum", "3.0 is less than or equal to the minimum of 3", {}}}},
      {R"({"$schema":"http://json-schema.org/draft-04/schema#","maximum":3,"exclusiveMaximum":true})", "3",
       {{"", "maximum", "3 is greater than or equal to the maximum of 3", {}}}},
      {R"({"$schema":"http://json-schema.org/draft-04/schema#","minimum":3,"exclusiveMinimum":true})", "3",
       {{"", "minimum", "3 is less than or equal to the minimum of 3", {}}}},
      {R"({"minimum":18446744073709551615})", "18446744073709551614",
       {{"", "minimum", "18446744073709551614 is less than the minimum of 18446744073709551615", {}}}},
      {R"({"maxLength":2})", R"("abc")", {{"", "maxLength", R"("abc" is too long (at most 2 characters))", {}}}},
      {R"({"maxLength":2})", R"("éé")", {}},
      {R"({"minLength":1})", R"("")", {{"", "minLength", R"("" is too short (at least 1 character))", {}}}},
      {R"({"pattern":"^[a-z]+$"})", R"("A1")", {{"", "pattern", R"("A1" does not match "^[a-z]+$")", {}}}},
      {R"({"pattern":"b"})", R"("abc")", {}},
      {R"({"pattern":"^a$"})", R"("a\n")", {{"", "pattern", R"("a\n" does not match "^a$")", {}}}},
      {R"({"pattern":"^\\u00e9$"})", R"("é")", {}},
      {R"({"pattern":"^[^]$"})", R"("x")", {}},
      {R"({"pattern":"^\\d+$"})", R"("١٢")", {}},
      {R"({"items":{"type":"string"}})", R"(["a",1,"b",2])",
       {{"/1", "type", R"(1 is not of type "string")", {}}, {"/3", "type", R"(2 is not of type "string")", {}}}},
      {R"({"items":[{"type":"string"}],"additionalItems":false})", R"(["a",2,3])",
       {{"", "additionalItems", "Additional items are not allowed (2, 3 were unexpected)", {}}}},
      {R"({"items":[{}],"additionalItems":{"type":"string"}})", R"([1,2])",
       {{"/1", "type", R"(2 is not of type "string")", {}}}},
      {R"({"maxItems":1})", "[1,2]", {{"", "maxItems", "[1,2] is too long (at most 1 item)", {}}}},
      {R"({"minItems":3})", "[1,2]", {{"", "minItems", "[1,2] is too short (at least 3 items)", {}}}},
      {R"({"uniqueItems":true})", "[1,{\"a\":[1]},1.0]", {{"", "uniqueItems", "[1,{\"a\":[1]},1.0] has non-unique elements", {}}}},
      {R"({"uniqueItems":true})", "[1,true,\"1\",[1],{\"1\":1},null]", {}},
      {R"({"contains":{"type":"string"}})", "[1]",
       {{"", "contains", "[1] does not contain items matching the given schema", {}}}},
      {R"({"dependencies":{"a":["b","c"]}})", R"({"a":1,"c":2})",
       {{"", "dependencies", R"("b" is a dependency of "a")", {}}}},
      {R"({"dependencies":{"a":{"required":["b"]}}})", R"({"a":1})",
       {{"", "required", R"("b" is a required property)", "b"}}},
      {R"({"propertyNames":{"maxLength":3}})", R"({"abcd":1})",
       {{"", "maxLength", R"("abcd" is too long (at most 3 characters))", {}}}},
      {R"({"maxProperties":1})", R"({"a":1,"b":2})",
       {{"", "maxProperties", R"({"a":1,"b":2} has too many properties (at most 1))", {}}}},
      {R"({"minProperties":1})", "{}", {{"", "minProperties", "{} does not have enough properties (at least 1)", {}}}},
      {R"({"allOf":[{"type":"string"},{"minimum":2}]})", "1",
       {{"", "type", R"(1 is not of type "string")", {}}, {"", "minimum", "1 is less than the minimum of 2", {}}}},
      {R"({"anyOf":[{"type":"string"},{"minimum":2}]})", "1",
       {{"", "anyOf", "1 is not valid under any of the given schemas", {}}}},
      {R"({"oneOf":[{"type":"string"},{"minimum":2}]})", "1",
       {{"", "oneOf", "1 is not valid under any of the given schemas", {}}}},
      {R"({"oneOf":[{"type":"integer"},{"minimum":2}]})", "3",
       {{"", "oneOf", "3 is valid under more than one of the given schemas", {}}}},
      {R"({"not":{"type":"integer"}})", "3", {{"", "not", R"(3 should not be valid under {"type":"integer"})", {}}}},
      {R"({"if":{"type":"string"},"then":{"minLength":2},"else":{"minimum":0}})", R"("a")",
       {{"", "minLength", R"("a" is too short (at least 2 characters))", {}}}},
      {R"({"if":{"type":"string"},"then":{"minLength":2},"else":{"minimum":0}})", "-1",
       {{"", "minimum", "-1 is less than the minimum of 0", {}}}},
      {R"({"properties":{"a":false}})", R"({"a":1})", {{"/a", "false", "False schema does not allow 1", {}}}},
      {R"({"properties":{"a/b":{"type":"string"},"m~n":{"type":"string"}}})", R"({"a/b":1,"m~n":2})",
       {{"/a~1b", "type", R"(1 is not of type "string")", {}}, {"/m~0n", "type", R"(2 is not of type "string")", {}}}},
      {R"({"properties":{"edits":{"items":{"required":["oldText"]}}}})", R"({"edits":[{}]})",
       {{"/edits/0", "required", R"("oldText" is a required property)", "oldText"}}},
      {R"({"definitions":{"n":{"type":"integer"}},"properties":{"a":{"$ref":"#/definitions/n","type":"string"}}})",
       R"({"a":"x"})", {{"/a", "type", R"("x" is not of type "integer")", {}}}},
      {R"({"definitions":{"n":{"$id":"#num","type":"integer"}},"properties":{"a":{"$ref":"#num"}}})", R"({"a":"x"})",
       {{"/a", "type", R"("x" is not of type "integer")", {}}}},
      {R"({"$defs":{"a b":{"type":"integer"}},"properties":{"a":{"$ref":"#/$defs/a%20b"}}})", R"({"a":"x"})",
       {{"/a", "type", R"("x" is not of type "integer")", {}}}},
      // Relative $ids resolve against the base around them, also where a
      // pointer walks through a schema that declares one.
      {R"({"$id":"http://x/root.json","properties":{"p":{"$ref":"folder/b.json"}},
           "definitions":{"a":{"$id":"folder/","definitions":{"b":{"$id":"b.json","type":"integer"}}}}})",
       R"({"p":"x"})", {{"/p", "type", R"("x" is not of type "integer")", {}}}},
      {R"({"$id":"http://x/root.json","properties":{"q":{"$ref":"#/definitions/a/definitions/c"}},
           "definitions":{"a":{"$id":"folder/","definitions":{"c":{"$ref":"b.json"},
                                                           "b":{"$id":"b.json","type":"integer"}}}}})",
       R"({"q":"x"})", {{"/q", "type", R"("x" is not of type "integer")", {}}}},
      {R"({"$id":"http://x/root.json","properties":{"r":{"$ref":"other.json#n"}},
           "definitions":{"o":{"$id":"other.json","definitions":{"n":{"$id":"#n","type":"null"}}}}})",
       R"({"r":1})", {{"/r", "type", R"(1 is not of type "null")", {}}}},
      // format is an annotation only.
      {R"({"format":"email"})", R"("not an email")", {}},
      {R"({"$schema":"http://json-schema.org/draft-04/schema#","type":"integer"})", "1.0",
       {{"", "type", R"(1.0 is not of type "integer")", {}}}},
      {R"({"type":"integer"})", "1.0", {}},
  };
  // Some number cases stand here for their precision. 4.02 is 402 times 0.01 and must pass
  // although neither has an exact binary form, while 0.015 is 1.5 times 0.01 and must fail.
  // 18446744073709551614 and 18446744073709551615 round to the same double, so telling them apart
  // needs integer comparison.
  for (const Case& c : cases) {
    // Lengths count characters, not bytes: "éé" takes 4 bytes in UTF-8 and fits a maxLength of 2.
    // Patterns search anywhere in the string unless anchored, so b matches "abc". $ matches only
    // at the very end, so "a" with a line break fails ^a$. \d also takes digits of other scripts,
    // and [^] takes any character.
    json::Value schema = j(c.schema);
    // The table also fixes how references resolve. Keywords beside $ref are ignored, so "x" fails
    // the integer of the target and the neighbouring string type never counts. A pointer is
    // percent-decoded, so a%20b finds the key "a b". The $id folder/ with b.json inside it answers
    // to folder/b.json from the root.
    auto validator = Validator::compile(schema);
    // Stops the test at the first schema that does not compile, because the validator below may
    // only be used after success.
    ASSERT_TRUE(validator.ok()) << c.schema << ": " << validator.error().message();
    json::Value instance = j(c.instance);
    auto errors = validator->validate(instance);
    // The pointers follow JSON Pointer escapes: in a key, / becomes ~1 and ~ becomes ~0, so the
    // key a/b is reported as /a~1b and m~n as /m~0n.
    EXPECT_EQ(show(errors), show(c.errors)) << c.schema << " with " << c.instance;
    // Asks the second entry point the same question, so the plain answer cannot disagree with the
    // collected errors.
    EXPECT_EQ(validator->is_valid(instance), c.errors.empty()) << c.schema << " with " << c.instance;
  }
}

// The limit applies to the JSON text of the value, quotes included. 78 letters and two quotes make
// exactly 80 characters and stay whole. 79 letters make 81, so the text is cut after the opening
// quote and 79 letters, and the closing quote is lost. That is why 79 and 100 letters give the
// same message.
TEST(Validator, CutsValuesInMessagesAfter80Characters) {
  // A string is never an integer, so each instance below yields exactly one error that quotes it.
  json::Value schema = j(R"({"type":"integer"})");
  auto validator = Validator::compile(schema);
  ASSERT_TRUE(validator.ok());
  // In the last case each control byte is written with 6 characters. The opening quote and 13
  // escapes make 79, so the 80th character is the backslash of the 14th escape: the cut may fall
  // inside an escape.
  struct Case {
    json::Value instance;
    std::string message;
  } cases[] = {
      {json::Value(repeat("x", 100)), quoted_cut(repeat("x", 79))},
      {json::Value(repeat("x", 78)), fmt::format("\"{}\" is not of type \"integer\"", repeat("x", 78))},
      {json::Value(repeat("x", 79)), quoted_cut(repeat("x", 79))},
      {json::Value(repeat("e", 100) + "é"), quoted_cut(repeat("e", 79))},
      // Escapes count as the characters they are written with.
      {json::Value(repeat("\x01", 50)), quoted_cut(repeat("\\u0001", 13) + "\\")},
  };
  for (const Case& c : cases) {
    auto errors = validator->validate(c.instance);
    // Must stop the test on failure, since the next line reads the first element.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, c.message);
  }
}

// The draft 6 case uses https and has no closing #, so neither detail may matter. A missing
// $schema and an unsupported draft, older or newer, both fall back to draft 7 instead of failing.
TEST(Validator, SelectsTheDraftFromSchema) {
  struct Case {
    const char* schema;
    Draft draft;
  } cases[] = {
      {"{}", Draft::draft7},
      {R"({"$schema":"http://json-schema.org/draft-04/schema#"})", Draft::draft4},
      {R"({"$schema":"https://json-schema.org/draft-06/schema"})", Draft::draft6},
      {R"({"$schema":"http://json-schema.org/draft-07/schema#"})", Draft::draft7},
      {R"({"$schema":"https://json-schema.org/draft/2020-12/schema"})", Draft::draft7},
      {R"({"$schema":"http://json-schema.org/draft-03/schema#"})", Draft::draft7},
  };
  for (const Case& c : cases) {
    json::Value schema = j(c.schema);
    auto validator = Validator::compile(schema);
    ASSERT_TRUE(validator.ok()) << c.schema;
    EXPECT_EQ(validator->draft(), c.draft) << c.schema;
  }
}

// Wraps an empty schema the given number of times: 0 gives {} and 2 gives {"items":{"items":{}}}.
// The innermost schema sits at depth levels, with the root at 0.
json::Value nested_items(int levels) {
  json::Value schema = json::Object{};
  for (int i = 0; i < levels; ++i) schema = json::Object{{"items", std::move(schema)}};
  return schema;
}

// Mistakes are refused when compiling, before any instance is seen. Parts that nothing refers to
// are checked too, as the bad type under definitions shows. The draft matters: a boolean
// exclusiveMaximum is an error by default and a numeric one in draft 4, where true is not a schema
// either.
TEST(Validator, RefusesSchemasItCannotCompile) {
  struct Case {
    // The cycle cases loop without moving to a smaller part of the instance, so checking could
    // never end. anyOf, allOf, not and dependencies apply their subschemas to the same value and
    // do not break such a loop: in one case a leads to b, through allOf and not, and back to a.
    const char* schema;
    const char* reason;  // a piece of the error text
  } cases[] = {
      {R"({"type":5})", "type names must be strings"},
      {R"({"type":"strin"})", "unknown type name \"strin\" at #/type"},
      {R"({"type":["string","any"]})", "unknown type name \"any\""},
      {R"({"properties":[]})", "properties is not an object"},
      {R"({"properties":{"a":3}})", "a property schema is not a schema at #/properties/a"},
      {R"({"required":"a"})", "required is not an array"},
      {R"({"required":[1]})", "required holds a value that is not a string"},
      {R"({"minLength":-1})", "minLength is not a non-negative integer"},
      {R"({"maxItems":1.5})", "maxItems is not a non-negative integer"},
      {R"({"multipleOf":0})", "multipleOf is not above zero"},
      {R"({"maximum":"3"})", "maximum is not a number"},
      {R"({"exclusiveMaximum":true})", "exclusiveMaximum is not a number"},
      {R"({"$schema":"http://json-schema.org/draft-04/schema#","exclusiveMaximum":3})",
       "exclusiveMaximum is not a boolean"},
      {R"({"$schema":"http://json-schema.org/draft-04/schema#","items":true})", "items is not a schema"},
      {R"({"enum":1})", "enum is not an array"},
      {R"({"pattern":"("})", "pattern \"(\" does not compile"},
      {R"({"patternProperties":{"[":{}}})", "pattern \"[\" does not compile"},
      {R"({"anyOf":{}})", "anyOf is not an array"},
      {R"({"items":5})", "items is not a schema"},
      {R"({"definitions":{"x":{"type":"nope"}}})", "unknown type name \"nope\" at #/definitions/x/type"},
      {R"({"$ref":5})", "$ref is not a string"},
      {R"({"$ref":"#/definitions/missing"})", "points to nothing in the schema document"},
      {R"({"$ref":"#nowhere"})", "names no $id of the schema document"},
      {R"({"$ref":"http://example.com/schema.json"})", "points outside the schema document"},
      {R"({"$ref":"other.json#/a"})", "points outside the schema document"},
      {R"({"$ref":"file:///etc/passwd"})", "points outside the schema document"},
      {R"({"$ref":"#"})", "$ref cycle that consumes no part of the instance"},
      {R"({"anyOf":[{"$ref":"#"}]})", "$ref cycle"},
      {R"({"definitions":{"a":{"$ref":"#/definitions/b"},"b":{"allOf":[{"not":{"$ref":"#/definitions/a"}}]}},"$ref":"#/definitions/a"})",
       "$ref cycle"},
      {R"({"dependencies":{"x":{"$ref":"#"}}})", "$ref cycle"},
  };
  for (const Case& c : cases) {
    json::Value schema = j(c.schema);
    auto validator = Validator::compile(schema);
    // A refusal must come back as an error value; reading its message is valid only after this
    // check.
    ASSERT_FALSE(validator.ok()) << c.schema;
    EXPECT_NE(validator.error().message().find(c.reason), std::string::npos)
        << c.schema << ": " << validator.error().message();
  }
  // Probes both sides of the limit: 128 wrappers still compile and 129 do not. Changing the limit
  // means changing both numbers and the message below.
  json::Value deepest = nested_items(128);
  EXPECT_TRUE(Validator::compile(deepest).ok());
  json::Value too_deep = nested_items(129);
  auto refused = Validator::compile(too_deep);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("schemas nest deeper than 128 levels"), std::string::npos);
}

// What the chosen draft does not define as a keyword is passed over, however malformed: unknown
// names, const and contains in draft 4, if in draft 6. The same goes for annotations such as title
// and default, and for keywords beside $ref. Values under enum and const are plain data, so a $ref
// inside them is not resolved.
TEST(Validator, AcceptsWhatIsNotItsBusiness) {
  const char* schemas[] = {
      R"({"properties":{"foo":{"$ref":"#"}}})",  // recursion through a property consumes the instance
      R"({"description":5,"title":[],"format":1,"default":{"$ref":"nowhere"},"examples":3})",
      R"({"unknownKeyword":{"type":"nope"}})",
      R"({"$schema":"http://json-schema.org/draft-04/schema#","const":{"$ref":5},"contains":5})",
      R"({"$schema":"http://json-schema.org/draft-06/schema#","if":5})",
      R"({"$ref":"#/definitions/a","definitions":{"a":{"type":"string"}},"type":"nope"})",
      R"({"enum":[{"$ref":"#/missing"}],"const":{"$ref":"#/missing"}})",
  };
  for (const char* text : schemas) {
    json::Value schema = j(text);
    auto validator = Validator::compile(schema);
    // The error is read only when compiling failed, as a successful result has none.
    EXPECT_TRUE(validator.ok()) << text << ": " << (validator.ok() ? "" : validator.error().message());
  }
}

// Nested repeats let a backtracking matcher split 40 letters into groups in 2^39 ways, and the
// closing ! makes each of them fail. The validator has to answer within bounded time, and the
// string then counts as not matching, so the instance is invalid.
TEST(Validator, StopsAPathologicalPatternAsNoMatch) {
  json::Value schema = j(R"({"pattern":"^(a+)+$"})");
  auto validator = Validator::compile(schema);
  ASSERT_TRUE(validator.ok());
  json::Value instance(std::string(40, 'a') + "!");
  // A steady clock is used because adjustments of the system time cannot affect the measured span.
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(validator->is_valid(instance));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Compiling succeeds because the loop back to d0 passes through a property and so consumes the
// instance. Only validation can find that this instance is too deep: each of the 60 levels adds
// 200 references, about 12,000 nested steps in total.
TEST(Validator, FailsAnInstanceTooDeepForTheSchemaInsteadOfOverflowing) {
  // 200 same-instance steps per level of an instance 60 levels deep.
  json::Object definitions;
  for (int i = 0; i < 200; ++i) {
    // d0 points to d1 and so on, up to d199, which has no successor and points to leaf.
    std::string next = i + 1 < 200 ? fmt::format("#/definitions/d{}", i + 1) : "#/definitions/leaf";
    definitions.set(fmt::format("d{}", i), json::Object{{"allOf", json::Array{json::Object{{"$ref", next}}}}});
  }
  // Closes the loop: the member a is checked against d0 again, one level further down in the
  // instance.
  definitions.set("leaf", json::Object{{"properties", json::Object{{"a", json::Object{{"$ref", "#/definitions/d0"}}}}}});
  json::Value schema = json::Object{{"definitions", std::move(definitions)}, {"$ref", "#/definitions/d0"}};
  auto validator = Validator::compile(schema);
  ASSERT_TRUE(validator.ok()) << validator.error().message();
  json::Value instance = json::Object{};
  // Each round puts the previous object under the key a, so the innermost object is empty and ends
  // the descent.
  for (int i = 0; i < 60; ++i) instance = json::Object{{"a", std::move(instance)}};
  auto errors = validator->validate(instance);
  // Exceeding the depth is reported once, not again by each of the enclosing steps.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].keyword, "$ref");
  EXPECT_EQ(errors[0].message, "The schema nests too deeply to check this value");
  // Giving up must count as invalid, since a true here would accept a value that was not fully
  // checked.
  EXPECT_FALSE(validator->is_valid(instance));
}

// The second branch is a $ref to a string schema, which resolves against the root although only
// the branch is asked about.
TEST(Validator, ChecksOneSubschemaOfTheDocument) {
  json::Value document = j(R"({
    "definitions": {"s": {"type": "string"}},
    "properties": {"a": {"anyOf": [{"type": "integer"}, {"$ref": "#/definitions/s"}]}}
  })");
  auto validator = Validator::compile(document);
  ASSERT_TRUE(validator.ok());
  // A reference into the document, not a copy: the subschema handed to is_valid_at is the very
  // node that was compiled. Each find() must succeed here, as its result is used without a null
  // check.
  const json::Value& branches = *document.find("properties")->find("a")->find("anyOf");
  EXPECT_EQ(validator->is_valid_at(branches.as_array()[1], json::Value("x")), std::optional<bool>(true));
  // 1 would pass the integer branch of the same anyOf, so false shows that only the given branch
  // is consulted.
  EXPECT_EQ(validator->is_valid_at(branches.as_array()[1], json::Value(1)), std::optional<bool>(false));
  json::Value elsewhere = json::Object{};
  // nullopt means that the value is not a schema of the compiled document, which callers must keep
  // apart from false, the answer for an invalid instance.
  EXPECT_EQ(validator->is_valid_at(elsewhere, json::Value(1)), std::nullopt);

  // A broken part elsewhere refuses the document, not a branch that does
  // not reach it; the branch's $ref still resolves in the document.
  json::Value broken = j(R"({
    "definitions": {"s": {"type": "string"}},
    "properties": {"a": {"anyOf": [{"pattern": "("}, {"$ref": "#/definitions/s"}]}}
  })");
  EXPECT_FALSE(Validator::compile(broken).ok());
  const json::Value& branch = broken.find("properties")->find("a")->find("anyOf")->as_array()[1];
  // Takes the whole document along with the branch, because the $ref in the branch points to
  // definitions outside it. The pattern in the neighbouring branch is not reached and so does not
  // matter.
  auto alone = Validator::compile_subschema(broken, branch);
  ASSERT_TRUE(alone.ok()) << alone.error().message();
  EXPECT_TRUE(alone->is_valid(json::Value("x")));
  // Also checks a failing value, so that a subschema compiled to accept anything would be noticed.
  EXPECT_FALSE(alone->is_valid(json::Value(1)));
}

}  // namespace
}  // namespace zelto::json_schema
